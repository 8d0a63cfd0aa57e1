// The database component's copies of a database inside an executable file,
// and its questions about the database's encryption, all answered by the
// engine session: the component's own, or one built for the call.
#include <memory>
#include <utility>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVBackup.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVFileBeside.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/tables/QLVDiskDatabaseMessages.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVText.h"

namespace qlv {

inline constexpr int32_t kExeDatabaseOverInputCode = 50639;

template <typename Call>
auto TQLVDatabase::WithEngineSession(Call&& call) {
  FSession->LockSession(true);
  struct TUnlock {
    TQLVSession* Session;
    ~TUnlock() { Session->UnlockSession(); }
  } unlock{FSession};
  std::unique_ptr<TQLVLocalSession> built;
  TQLVBaseSession* session = Handle();
  if (session == nullptr) {
    built = CreateHandle();
    if (!built) DatabaseError(msg::SCannotCreateDatabase, this);
    session = built.get();
  }
  return call(*session);
}

void TQLVDatabase::MakeExeDatabase(const std::string& exeFileName, const std::string& exeDatabaseFileName) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckClosed();
  if (!Exists()) RaiseQLV(11286, msg::SDatabaseFileMissing, {FDatabaseFileNameAnsi});
  if (!FExclusive) RaiseQLV(11287, msg::SDatabaseNotExclusive, {FDatabaseName});
  // Written beside the output and swapped in when complete: a failure
  // leaves an earlier output as it was. An output over one of the inputs
  // would replace what it copies.
  const std::string output = PathFromAnsi(exeDatabaseFileName);
  if (IsSameFile(output, PathFromAnsi(exeFileName)) ||
      IsSameFile(output, !FDatabaseFileNameAnsi.empty() ? PathFromAnsi(FDatabaseFileNameAnsi)
                                                        : PathFromWide(FDatabaseFileNameUnicode)))
    RaiseQLV(kExeDatabaseOverInputCode, msg::SExeDatabaseOverInput, {AnsiToWide(exeDatabaseFileName)});
  TQLVFileBeside beside(BackupFileSystem(), output);
  beside.Complete();
  WithEngineSession([&](TQLVBaseSession& session) {
    session.MakeExeDatabase(AnsiToWide(exeFileName), WideFromPath(beside.NewPath()));
  });
  beside.SwapIn();
}

void TQLVDatabase::RemoveDatabaseFromExe() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckClosed();
  if (!Exists()) RaiseQLV(11297, msg::SDatabaseFileMissing, {FDatabaseFileNameAnsi});
  if (!FExclusive) RaiseQLV(11299, msg::SDatabaseNotExclusive, {FDatabaseName});
  WithEngineSession([](TQLVBaseSession& session) { session.RemoveDatabaseFromExe(); });
}

bool TQLVDatabase::IsQuendalDatabaseFile() {
  CheckDatabaseName();
  CheckSessionName(true);
  if (!Exists()) return false;
  return WithEngineSession([](TQLVBaseSession& session) { return session.IsQuendalDatabaseFile(); });
}

bool TQLVDatabase::IsDatabaseEncrypted() {
  if (!Exists()) RaiseQLV(10735, msg::SDatabaseFileMissing, {FDatabaseFileNameAnsi});
  CheckDatabaseName();
  CheckSessionName(true);
  return WithEngineSession([](TQLVBaseSession& session) { return session.IsDatabaseEncrypted(); });
}

bool TQLVDatabase::IsDatabaseEncryptedByPassword() {
  if (!Exists()) RaiseQLV(10736, msg::SDatabaseFileMissing, {FDatabaseFileNameAnsi});
  CheckDatabaseName();
  CheckSessionName(true);
  return WithEngineSession([](TQLVBaseSession& session) { return session.IsDatabaseEncryptedByPassword(); });
}

bool TQLVDatabase::IsCryptoParamsValid() {
  if (!Exists()) RaiseQLV(10737, msg::SDatabaseFileMissing, {FDatabaseFileNameAnsi});
  CheckDatabaseName();
  CheckSessionName(true);
  return WithEngineSession([&](TQLVBaseSession& session) {
    // The question is about the parameters as set now; a connected session
    // keeps the ones it works with.
    TQLVCryptoInfo* params = session.CryptoParams();
    if (params == nullptr) return session.IsCryptoParamsValid();
    TQLVCryptoInfo kept = *params;
    *params = FCryptoParams->GetCryptoParams();
    struct TRestore {
      TQLVCryptoInfo* Params;
      TQLVCryptoInfo& Kept;
      ~TRestore() {
        *Params = Kept;
        WipeAnsiString(Kept.Password, false);
      }
    } restore{params, kept};
    return session.IsCryptoParamsValid();
  });
}

}  // namespace qlv
