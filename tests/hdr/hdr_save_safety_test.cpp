// What the RawHDRExporter does to an existing target file (the tests are in
// tests/support/save_safety.h).
#include "save_safety.h"

using rel::SaveSafety;

INSTANTIATE_TEST_SUITE_P(Hdr, SaveSafety, testing::Values(rel::Exporter{"RawHDRExporter", "hdr", "hdrcodec"}),
                         [](const testing::TestParamInfo<rel::Exporter>& p) { return std::string(p.param.className); });
