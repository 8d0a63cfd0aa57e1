// Where a test finds its data, the source tree and the programs it runs.
// The paths are this build's own, so they are defined in one small file
// generated for each test program (cmake/QLVTestSources.cmake): that is the
// only compile of a test program that depends on where the checkout lies,
// and the compiler cache serves all the others to a checkout elsewhere.
#pragma once

namespace qlv::test::paths {

extern const char kTestDataDir[];
extern const char kVectorsDir[];
extern const char kSourceDir[];
// Only in the programs that use them.
extern const char kScreenshotDir[];
extern const char kHeadlessScript[];
extern const char kExeProbe[];
extern const char kVaultDump[];
extern const char kVaultFixture[];
extern const char kVaultProgram[];

}  // namespace qlv::test::paths

#define QLV_TEST_DATA_DIR (::qlv::test::paths::kTestDataDir)
#define QLV_VECTORS_DIR (::qlv::test::paths::kVectorsDir)
#define QLV_SOURCE_DIR (::qlv::test::paths::kSourceDir)
#define QLV_SCREENSHOT_DIR (::qlv::test::paths::kScreenshotDir)
#define QLV_HEADLESS_SCRIPT (::qlv::test::paths::kHeadlessScript)
#define QLV_EXE_PROBE (::qlv::test::paths::kExeProbe)
#define QLV_VAULT_DUMP (::qlv::test::paths::kVaultDump)
#define QLV_VAULT_FIXTURE (::qlv::test::paths::kVaultFixture)
#define QLV_VAULT_PROGRAM (::qlv::test::paths::kVaultProgram)
