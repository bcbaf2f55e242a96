# The eight plug-ins users install, as shipped in packages
# (cmake/package.cmake). Test modules are never among them.
set(RB_PLUGINS bitmapcore streamiface bmpcodec tgacodec hdrcodec pictureconverter consoleconverter geometrytypes)
