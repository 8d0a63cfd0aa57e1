// The detailed list of 1,000 entries, as the print command makes it: the
// rows read from the entry grid's query, the page built from the template
// and laid out on sheets, against laying out the same finished page alone.
// The page's own building should cost little beside its layout.
#include <QGuiApplication>
#include <QSizeF>
#include <QTextDocument>
#include <cstdlib>
#include <string>

#include "app/vault/DataModule.h"
#include "app/vault/MainLists.h"
#include "app/vault/PrintList.h"
#include "app/vault/PrintPage.h"
#include "app/vault/VaultFixture.h"
#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "engine/components/QLVQuery.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

constexpr int32_t kEntries = 1000;
// An A4 sheet in points: the layout breaks the page as for printing.
const QSizeF kSheet(595, 842);
const QByteArray kTemplate =
    "<html>\r\n<head>\r\n<title>###@@@title</title>\r\n</head>\r\n<body>\r\n<h2>###@@@header</h2>\r\n"
    "<p>###@@@date</p>\r\n###@@@table\r\n</body>\r\n</html>\r\n";

QString Message(const char* key) { return QString::fromLatin1(key) + " text"; }

std::u16string Folder() { return Utf8ToWide(bench::BenchFolder("qlv-vault-print-bench-").string() + "/"); }

// Lays `page` out on sheets; answers how many.
int LaidOut(const QString& page) {
  QTextDocument document;
  document.setPageSize(kSheet);
  document.setHtml(page);
  return document.pageCount();
}

QString BuildPage(TQLVQuery& query) {
  const std::vector<vault::TPrintRow> rows = vault::ReadPrintRows(query, vault::TPrintVariant::Detailed);
  QStringList lines = vault::TemplateLines(kTemplate);
  vault::FillPlaceholders(
      lines, vault::PrintPlaceholders(vault::TPrintVariant::Detailed, rows, QDateTime::currentDateTime(), Message));
  return vault::PrintPageText(lines);
}

void BuiltAndLaidOut(benchmark::State& state, TQLVQuery* query) {
  for (auto _ : state) benchmark::DoNotOptimize(LaidOut(BuildPage(*query)));
}

void LaidOutAlone(benchmark::State& state, TQLVQuery* query) {
  const QString page = BuildPage(*query);
  for (auto _ : state) benchmark::DoNotOptimize(LaidOut(page));
}

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  using namespace qlv;
  // Fonts without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  TQLVEngineScope engine;
  // One account with 1,000 entries in 10 categories, its entry grid open.
  vault::MakeVault(Folder() + Utf8ToWide(vault::kVaultFileName), {1, 10, kEntries});
  vault::TdmZaDo dm;
  if (!dm.DB_Open(Folder())) std::abort();
  const std::u16string user = dm.AccountsNamed(u"user1").at(0).Key;
  vault::OpenSql(*dm.qryPW, vault::EntryListSql(user, u"", u"PW_Desc", true));
  if (dm.qryPW->RecordCount() != kEntries) std::abort();

  benchmark::RegisterBenchmark("detailed list of 1,000 entries: built and laid out", BuiltAndLaidOut, dm.qryPW);
  benchmark::RegisterBenchmark("the same page: setHtml and layout", LaidOutAlone, dm.qryPW);
  if (!bench::Initialize(argc, argv, 5)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.RatioBestAndMedian("print page: built and laid out / laid out alone",
                              "detailed list of 1,000 entries: built and laid out", "the same page: setHtml and layout",
                              1.5);
  benchmark::Shutdown();
  dm.qryPW->Close();
  dm.DB_Close();
  return 0;
}
