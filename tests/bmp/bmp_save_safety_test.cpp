// What the RawBMPExporter does to an existing target file (the tests are in
// tests/support/save_safety.h).
#include "save_safety.h"

using rel::SaveSafety;

INSTANTIATE_TEST_SUITE_P(Bmp, SaveSafety, testing::Values(rel::Exporter{"RawBMPExporter", "bmp", "bmpcodec"}),
                         [](const testing::TestParamInfo<rel::Exporter>& p) { return std::string(p.param.className); });
