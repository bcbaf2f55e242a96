# Packs this build's plug-ins, checks each package holds exactly its library
# and help page, unpacks them as the host installs them, and runs the
# rawbitmap tool on the packages alone.
include(${BUILD}/rb_package.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/plugins.cmake)

set(dist ${SCRATCH}/dist)
set(plugins ${SCRATCH}/Plugins)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${plugins})

function(fail text)
  message(FATAL_ERROR "${text}")
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -DBUILDS=${BUILD} "-DDOC_TOOL=${EMULATOR};${DOC_TOOL}" -DOUT=${dist}
                        -DSTAGE=${SCRATCH}/stage -P ${PACKAGE_SCRIPT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  fail("packaging failed:\n${log}")
endif()

foreach(m ${RB_PLUGINS})
  set(package ${dist}/${m}.xojo_plugin)
  get_filename_component(library "${RB_PLUGIN_FILE_${m}}" NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${package} RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(want "${m}/Build Resources/${RB_PACKAGE_PLATFORM}/${library}" "${m}/IDE Resources/Help/index.html")
  if(NOT rc EQUAL 0 OR NOT listing STREQUAL want)
    string(JOIN "\n  " have ${listing})
    string(JOIN "\n  " should ${want})
    fail("${m}.xojo_plugin holds\n  ${have}\nnot\n  ${should}")
  endif()
  # Unpacked into a folder of the package's name, as the host keeps it.
  file(MAKE_DIRECTORY ${plugins}/${m}.xojo_plugin)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${plugins}/${m}.xojo_plugin
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${m}.xojo_plugin does not unpack")
  endif()
  file(READ "${plugins}/${m}.xojo_plugin/${m}/IDE Resources/Help/index.html" page)
  if(NOT page MATCHES "<title>${m} ${RB_PACKAGE_VERSION}</title>")
    fail("the help page of ${m} has no title naming the module and version")
  endif()
endforeach()

# A few declarations the help pages must show exactly as registered.
file(READ "${plugins}/bitmapcore.xojo_plugin/bitmapcore/IDE Resources/Help/index.html" page)
foreach(want "<code>Pixel(x as Integer, y as Integer) as Color</code> (assignable)"
             "<code>ImageFormat As RawBitmapFormat</code> (read-only)" "<code>RGBf = 30</code>"
             "Class <code>VantorelColors.RGBColor</code>" "Superclass: <code>VantorelColors.GenericColor</code>")
  string(FIND "${page}" "${want}" at)
  if(at LESS 0)
    fail("the bitmapcore help page lacks ${want}")
  endif()
endforeach()
file(READ "${plugins}/tgacodec.xojo_plugin/tgacodec/IDE Resources/Help/index.html" page)
foreach(want "Class <code>RawTgaImporter</code>" "<code>Version = 7.5</code>"
             "<code>OpenFromStream(stream as IBinaryStreamReader) as RawBitmap</code>")
  string(FIND "${page}" "${want}" at)
  if(at LESS 0)
    fail("the tgacodec help page lacks ${want}")
  endif()
endforeach()

# The tool with nothing but the unpacked packages.
function(tool out)
  execute_process(COMMAND ${EMULATOR} ${TOOL} --plugins ${RUN_PREFIX}${plugins} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0 OR NOT stderr STREQUAL "")
    fail("rawbitmap ${ARGN}: exit ${rc}\n${stdout}${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

tool(info info ${RUN_PREFIX}${SAMPLE})
if(NOT info MATCHES "reader: +RawBMPImporter" OR NOT info MATCHES "size: +96 x 64")
  fail("info on the sample:\n${info}")
endif()
foreach(ext tga hdr bmp)
  tool(converted convert ${RUN_PREFIX}${SAMPLE} ${RUN_PREFIX}${SCRATCH}/sample.${ext})
  tool(info info ${RUN_PREFIX}${SCRATCH}/sample.${ext})
  if(NOT info MATCHES "size: +96 x 64")
    fail("info on the converted sample.${ext}:\n${info}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
