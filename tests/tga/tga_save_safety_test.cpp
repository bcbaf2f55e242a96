// What the RawTgaExporter does to an existing target file (the tests are in
// tests/support/save_safety.h).
#include "save_safety.h"

using rel::SaveSafety;

INSTANTIATE_TEST_SUITE_P(Tga, SaveSafety, testing::Values(rel::Exporter{"RawTgaExporter", "tga", "tgacodec"}),
                         [](const testing::TestParamInfo<rel::Exporter>& p) { return std::string(p.param.className); });
