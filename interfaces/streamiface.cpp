// The streamiface module registers ten interface declarations and nothing
// else. Host code matches the methods by these declarations, so each string
// is reproduced exactly as host programs and the codecs spell it (including
// "Count" versus "count" and the "RawBitMap" spelling).
#include "rb_plugin.h"

namespace {

constexpr uint32_t kFlags = REALconsoleSafeMember;

#define RB_DECL(text) {nullptr, nullptr, text, kFlags, 0, nullptr}

REALmethodDefinition gStreamWriter[] = {
    RB_DECL("Write(data as String)"),
    RB_DECL("LastError() as Integer"),
};
REALmethodDefinition gStreamReader[] = {
    RB_DECL("Read(Count as Integer) as String"),
    RB_DECL("LastError() as Integer"),
};
REALmethodDefinition gBinaryStreamReader[] = {
    RB_DECL("Read(count as Integer) as String"),
    RB_DECL("EOF() as Boolean"),
    RB_DECL("LastError() as Integer"),
};
REALmethodDefinition gBinaryStreamWriter[] = {
    RB_DECL("Write(data as String)"),
    RB_DECL("LastError() as Integer"),
};
REALmethodDefinition gBlockReader[] = {
    RB_DECL("ReadBlock() as Integer"),
    RB_DECL("EOF() as Boolean"),
    RB_DECL("LastError() as Integer"),
};
REALmethodDefinition gBlockWriter[] = {
    RB_DECL("WriteBlock(count as Integer)"),
    RB_DECL("LastError() as Integer"),
};
REALmethodDefinition gProgressHandler[] = {
    RB_DECL("OnProgress(value as Integer,total as Integer)"),
};
REALmethodDefinition gProgressHandlerV2[] = {
    RB_DECL("OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)"),
};
REALmethodDefinition gRawBitmapProcessor[] = {
    RB_DECL("Apply(source as RawBitMap) as RawBitMap"),
};
REALmethodDefinition gRawBitmapProcessorAsync[] = {
    RB_DECL("ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)"),
};

#undef RB_DECL

template <size_t N>
constexpr REALinterfaceDefinition Interface(const char* name, REALmethodDefinition (&methods)[N]) {
  return {kCurrentREALControlVersion, name, methods, static_cast<uint32_t>(N), nullptr, 0};
}

// Registration order is part of what host code sees; keep it.
REALinterfaceDefinition gInterfaces[] = {
    Interface("IStreamWriter", gStreamWriter),
    Interface("IStreamReader", gStreamReader),
    Interface("IBinaryStreamReader", gBinaryStreamReader),
    Interface("IBinaryStreamWriter", gBinaryStreamWriter),
    Interface("IBlockReader", gBlockReader),
    Interface("IBlockWriter", gBlockWriter),
    Interface("IProgressHandler", gProgressHandler),
    Interface("IProgressHandlerV2", gProgressHandlerV2),
    Interface("IRawBitmapProcessor", gRawBitmapProcessor),
    Interface("IRawBitmapProcessorAsync", gRawBitmapProcessorAsync),
};

}  // namespace

void PluginEntry() noexcept {
  for (REALinterfaceDefinition& def : gInterfaces) REALRegisterInterface(&def);
}
