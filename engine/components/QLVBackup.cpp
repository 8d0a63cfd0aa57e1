// The database component's backup and restore, and the questions about a
// backup file.
//
// Both directions work on a new file beside the one they produce (see
// QLVFileBeside.h): a backup that fails or is aborted leaves an earlier
// backup as it was, and a restore replaces the database only after the
// whole backup unpacked into a file of the recorded size that holds a
// database.
#include "engine/components/QLVBackup.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVCryptException.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/compression/QLVStreamPacker.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVFileBeside.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVJournal.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVDatabaseData.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVFile.h"

namespace qlv {

// ---- Stored form ----

void WriteBackupHeader(const TQLVBackupHeader& header, std::span<uint8_t, kQLVBackupHeaderSize> out) {
  uint8_t* p = out.data();
  std::memcpy(p, header.Signature.data(), 4);
  EncodeFixed(p + 4, header.BlockSize);
  p[8] = header.CompressionAlgorithm;
  p[9] = header.CompressionMode;
  WriteCryptoHeader(header.CryptoHeader, std::span<uint8_t, kCryptoHeaderSize>(p + 10, kCryptoHeaderSize));
  EncodeFixed(p + 278, header.Date);
  EncodeFixed(p + 286, header.DatabaseFileSize);
  EncodeFixed(p + 294, header.TableCount);
  EncodeFixed(p + 298, header.DescriptionSize);
  EncodeFixed(p + 302, header.InfoSize);
}

TQLVBackupHeader ReadBackupHeader(std::span<const uint8_t, kQLVBackupHeaderSize> in) {
  const uint8_t* p = in.data();
  TQLVBackupHeader header;
  std::memcpy(header.Signature.data(), p, 4);
  header.BlockSize = DecodeFixed<int32_t>(p + 4);
  header.CompressionAlgorithm = p[8];
  header.CompressionMode = p[9];
  header.CryptoHeader = ReadCryptoHeader(std::span<const uint8_t, kCryptoHeaderSize>(p + 10, kCryptoHeaderSize));
  header.Date = DecodeFixed<double>(p + 278);
  header.DatabaseFileSize = DecodeFixed<int64_t>(p + 286);
  header.TableCount = DecodeFixed<int32_t>(p + 294);
  header.DescriptionSize = DecodeFixed<int32_t>(p + 298);
  header.InfoSize = DecodeFixed<int32_t>(p + 302);
  return header;
}

namespace {

std::atomic<QLVFileSystem*> GBackupFileSystem{nullptr};

inline constexpr int32_t kBackupOverDatabaseCode = 50630;
inline constexpr int32_t kRestoreDatabaseInUseCode = 50631;
inline constexpr int32_t kRestoredSizeMismatchCode = 50632;
inline constexpr int32_t kRestoredNoDatabaseCode = 50633;
inline constexpr int32_t kNoDatabaseFileCode = 50634;
inline constexpr int32_t kInvalidBlockSizeCode = 50638;
inline constexpr int32_t kInvalidBackupFileCode = 50640;
inline constexpr int32_t kInvalidBackupCryptoCode = 50641;

using THeaderBytes = std::array<uint8_t, kQLVBackupHeaderSize>;

// The 8-bit name when it is not empty, else the wide one.
std::string FilePath(const std::string& ansi, const std::u16string& unicode) {
  return !ansi.empty() ? PathFromAnsi(ansi) : PathFromWide(unicode);
}

// Existence by the wide name when it is not empty, else by the 8-bit one.
bool BackupFileExists(const std::string& ansi, const std::u16string& unicode) {
  if (ansi.empty() && unicode.empty()) return false;
  return BackupFileSystem().Exists(!unicode.empty() ? PathFromWide(unicode) : PathFromAnsi(ansi));
}

// Key, vector and password leave no copy behind.
struct TWipedCryptoInfo {
  TQLVCryptoInfo Info;
  explicit TWipedCryptoInfo(TQLVCryptoInfo info) : Info(std::move(info)) {}
  ~TWipedCryptoInfo() {
    WipeAnsiString(Info.Password, false);
    SecureFill(Info.KeyInfo.Key.data(), 0, Info.KeyInfo.Key.size());
    SecureFill(Info.InitVector.data(), 0, Info.InitVector.size());
    Info.Cache.Release();
  }
  TWipedCryptoInfo(const TWipedCryptoInfo&) = delete;
  TWipedCryptoInfo& operator=(const TWipedCryptoInfo&) = delete;
};

std::unique_ptr<TQLVFileHandleStream> OpenForReading(const std::string& path) {
  int error = 0;
  std::unique_ptr<QLVFileHandle> handle = BackupFileSystem().Open(path, QLVFileAccess::ReadOnly, false, error);
  if (!handle) RaiseQLV(kQLVFileFailedCode, msg::SCannotOpenDBFile, {path, error, OsErrorMessage(error)});
  return std::make_unique<TQLVFileHandleStream>(std::move(handle), path);
}

// A backup file opened for reading with its header as read: the sealed
// part stays encrypted until UnsealHeader.
struct TOpenedBackup {
  std::unique_ptr<TQLVFileHandleStream> Stream;
  THeaderBytes Bytes{};
  TQLVBackupHeader Header;
  int64_t FileSize = 0;
};

// False when the file is shorter than a header or is no backup file.
bool OpenBackup(const std::string& path, TOpenedBackup& backup) {
  backup.Stream = OpenForReading(path);
  backup.FileSize = backup.Stream->GetSize();
  if (backup.FileSize < static_cast<int64_t>(kQLVBackupHeaderSize)) return false;
  ReadStreamBuffer(backup.Bytes.data(), kQLVBackupHeaderSize, *backup.Stream, 11356);
  backup.Header = ReadBackupHeader(backup.Bytes);
  return backup.Header.Signature == kQLVBackupSignature;
}

// The given secret under the cipher and mode the backup names.
TQLVCryptoInfo BackupCryptoInfo(const TQLVCryptoParamsEditor& params, const TQLVBackupHeader& header) {
  TQLVCryptoInfo info = params.GetCryptoParams();
  info.CryptoAlgorithm = header.CryptoHeader.CryptoAlgorithm;
  info.CryptoMode = header.CryptoHeader.CryptoMode;
  return info;
}

bool Encrypted(const TQLVBackupHeader& header) { return header.CryptoHeader.CryptoAlgorithm != craNone; }

std::span<uint8_t> SealedPart(THeaderBytes& bytes) {
  return std::span<uint8_t>(bytes).subspan(kQLVBackupSealedOffset, kQLVBackupSealedSize);
}

// The check of the backup's crypto header; a header no cipher could have
// made (an unknown cipher or mode) fails it.
bool CryptoHeaderAccepts(const TQLVBackupHeader& header, const TQLVCryptoInfo& info) {
  if (!Encrypted(header)) return true;
  try {
    return CheckCryptoHeader(header.CryptoHeader, info);
  } catch (const EQLVException&) {
    return false;
  } catch (const ECryptException&) { return false; }
}

// A part a cipher that refuses its length (ECB) could not have written.
void DecryptPart(const TQLVCryptoInfo& info, std::span<uint8_t> part) {
  try {
    DecryptBuffer(info, part);
  } catch (const ECryptException&) { RaiseQLV(kInvalidBackupFileCode, msg::SInvalidBackupFile); }
}

// Decrypts the sealed part and reads the header again from it.
void UnsealHeader(TOpenedBackup& backup, const TQLVCryptoInfo& info) {
  if (!Encrypted(backup.Header)) return;
  DecryptPart(info, SealedPart(backup.Bytes));
  backup.Header = ReadBackupHeader(backup.Bytes);
}

// Values whose use would read past the file or size a buffer by a lie.
bool InfoBlockFits(const TOpenedBackup& backup) {
  const TQLVBackupHeader& header = backup.Header;
  if (header.InfoSize < 0 || header.InfoSize > backup.FileSize - static_cast<int64_t>(kQLVBackupHeaderSize))
    return false;
  if (header.InfoSize == 0) return header.DescriptionSize == 0;
  return header.DescriptionSize >= 0 && header.DescriptionSize <= header.InfoSize - 4;
}

bool PackedFormValid(const TQLVBackupHeader& header) {
  return header.BlockSize > 0 && header.BlockSize <= kQLVMaxBackupBlockSize && header.CompressionAlgorithm <= caPPM && header.CompressionMode <= 9 &&
         header.DatabaseFileSize >= 0;
}

// The stored form without compression or cipher is the file itself, cut
// nowhere: it is copied in pieces of at least a megabyte, which halves the
// system calls of the default block size.
int32_t CopyBlockSize(const TQLVBackupHeader& header) {
  constexpr int32_t kPlainCopyBlockSize = 1 << 20;
  const bool plain = header.CompressionAlgorithm == caNone && !Encrypted(header);
  return plain ? std::max(header.BlockSize, kPlainCopyBlockSize) : header.BlockSize;
}

// The block size to unpack with, no larger than the data can need: a
// block holds no more plain bytes than the whole file, and stored blocks
// no more than the bytes left. The output is the same.
int32_t UnpackBlockSize(TOpenedBackup& backup) {
  const TQLVBackupHeader& header = backup.Header;
  const int64_t bound = header.CompressionAlgorithm != caNone ? header.DatabaseFileSize : StreamBytesLeft(*backup.Stream);
  return static_cast<int32_t>(std::clamp<int64_t>(bound, 1, CopyBlockSize(header)));
}

// The description and table names, as the information block stores them.
std::vector<uint8_t> BuildInfoBlock(const std::u16string& description, const std::vector<std::string>& tables) {
  std::vector<uint8_t> block;
  TQLVByteWriter writer(block);
  writer.Write(static_cast<int32_t>(description.size() * 2));
  for (char16_t c : description) writer.Write(static_cast<uint16_t>(c));
  for (const std::string& name : tables) {
    writer.WriteBytes(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    writer.WriteBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\r\n"), 2));
  }
  return block;
}

// Reports through the component's OnProgress and remembers an abort.
struct TProgress {
  TQLVDatabase& Database;
  TQLVDatabaseOperation Operation;
  bool Aborted = false;
  TQLVProgressEvent Event() {
    return [this](TStream& /*sender*/, double percentDone, bool& abort) {
      Database.DoProgress(percentDone, Operation, abort);
      if (abort) Aborted = true;
    };
  }
};

}  // namespace

void SetBackupFileSystem(QLVFileSystem* fileSystem) { GBackupFileSystem.store(fileSystem); }

QLVFileSystem& BackupFileSystem() {
  QLVFileSystem* fileSystem = GBackupFileSystem.load();
  return fileSystem != nullptr ? *fileSystem : QLVFileSystem::Default();
}

// ---- The component ----

void TQLVDatabase::Backup(const std::string& backupFileName, const std::u16string& backupFileNameUnicode) {
  EnsureInactive();
  if (backupFileName.empty() && backupFileNameUnicode.empty()) RaiseQLV(11745, msg::SBackupFileNameEmpty);
  if (FInMemory || FTemporary) RaiseQLV(kNoDatabaseFileCode, msg::SOperationNotSupported);
  const std::string backupPath = FilePath(backupFileName, backupFileNameUnicode);
  const std::string databasePath = FilePath(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);
  // The new backup would take the database's place.
  if (IsSameFile(backupPath, databasePath)) RaiseQLV(kBackupOverDatabaseCode, msg::SBackupOverDatabase, {backupPath});

  TWipedCryptoInfo crypto(BackupParams().CryptoParams().GetCryptoParams());
  std::vector<std::string> tables;
  GetTablesList(&tables);

  TQLVBackupHeader header;
  header.BlockSize = BackupParams().BlockSize();
  if (header.BlockSize <= 0 || header.BlockSize > kQLVMaxBackupBlockSize)
    RaiseQLV(kInvalidBlockSizeCode, msg::SInvalidBackupBlockSize, {header.BlockSize, kQLVMaxBackupBlockSize});
  header.CompressionAlgorithm = BackupParams().CompressionAlgorithm();
  header.CompressionMode = BackupParams().CompressionMode();
  MakeCryptoHeader(crypto.Info, header.CryptoHeader);
  header.TableCount = static_cast<int32_t>(tables.size());
  header.DescriptionSize = static_cast<int32_t>(BackupParams().Description().size() * 2);

  std::unique_ptr<TQLVFileHandleStream> database = OpenForReading(databasePath);
  header.Date = NowLocal();
  header.DatabaseFileSize = database->GetSize();
  std::vector<uint8_t> info = BuildInfoBlock(BackupParams().Description(), tables);
  header.InfoSize = static_cast<int32_t>(info.size());

  THeaderBytes bytes;
  WriteBackupHeader(header, bytes);
  if (Encrypted(header)) {
    EncryptBuffer(crypto.Info, SealedPart(bytes));
    EncryptBuffer(crypto.Info, info);
  }
  TQLVFileBeside backup(BackupFileSystem(), backupPath);
  WriteStreamBuffer(bytes.data(), kQLVBackupHeaderSize, backup.Stream(), 11362);
  WriteStreamBuffer(info.data(), static_cast<int32_t>(info.size()), backup.Stream(), 11362);
  TProgress progress{*this, dbopBackup};
  PackStream(crypto.Info, header.CompressionAlgorithm, header.CompressionMode, CopyBlockSize(header), *database,
             backup.Stream(), progress.Event());
  // An aborted backup leaves the earlier one.
  if (!progress.Aborted) backup.SwapIn();
}

void TQLVDatabase::Restore(const std::string& backupFileName, const std::u16string& backupFileNameUnicode) {
  EnsureInactive();
  if (backupFileName.empty() && backupFileNameUnicode.empty()) RaiseQLV(11746, msg::SBackupFileNameEmpty);
  if (!BackupFileExists(backupFileName, backupFileNameUnicode)) DatabaseError(msg::SBackupFileMissing);
  if (FInMemory || FTemporary) RaiseQLV(kNoDatabaseFileCode, msg::SOperationNotSupported);
  const std::string backupPath = FilePath(backupFileName, backupFileNameUnicode);
  const std::string databasePath = FilePath(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);

  TOpenedBackup backup;
  if (!OpenBackup(backupPath, backup)) RaiseQLV(kInvalidBackupFileCode, msg::SInvalidBackupFile);
  // Always checked under the backup's own cipher and mode: the data must
  // unpack with the given secret before anything is replaced.
  TWipedCryptoInfo crypto(BackupCryptoInfo(BackupParams().CryptoParams(), backup.Header));
  if (!CryptoHeaderAccepts(backup.Header, crypto.Info))
    RaiseQLV(kInvalidBackupCryptoCode, msg::SInvalidBackupCryptoParams);
  UnsealHeader(backup, crypto.Info);
  if (!InfoBlockFits(backup) || !PackedFormValid(backup.Header))
    RaiseQLV(kInvalidBackupFileCode, msg::SInvalidBackupFile);
  SetStreamPosition(*backup.Stream, 11356, static_cast<int64_t>(kQLVBackupHeaderSize) + backup.Header.InfoSize);

  // A database this process has open, or another holds, is not pulled
  // from under it; the hold lasts until the new file is in place.
  if (FindDatabaseData(false, false, FDatabaseFileNameAnsi, FDatabaseFileNameUnicode) != nullptr)
    RaiseQLV(kRestoreDatabaseInUseCode, msg::SDatabaseFileInUse, {databasePath});
  std::unique_ptr<QLVFileHandle> hold;
  if (BackupFileSystem().Exists(databasePath)) {
    int error = 0;
    hold = BackupFileSystem().Open(databasePath, QLVFileAccess::ReadWrite, true, error);
    if (!hold) RaiseQLV(kRestoreDatabaseInUseCode, msg::SDatabaseFileInUse, {databasePath});
  }
  struct TRelease {
    std::unique_ptr<QLVFileHandle>& Hold;
    ~TRelease() {
      if (Hold) Hold->Close();
    }
  } release{hold};
  // Held exclusively: what an interrupted restore or rebuild left beside
  // it goes.
  if (hold) TQLVFileBeside::RemoveLeftovers(BackupFileSystem(), databasePath);

  TQLVFileBeside restored(BackupFileSystem(), databasePath);
  TProgress progress{*this, dbopRestore};
  UnpackStream(crypto.Info, backup.Header.CompressionAlgorithm, backup.Header.CompressionMode,
               UnpackBlockSize(backup), *backup.Stream, restored.Stream(), progress.Event());
  if (progress.Aborted) return;
  const int64_t size = restored.Stream().GetSize();
  if (size != backup.Header.DatabaseFileSize)
    RaiseQLV(kRestoredSizeMismatchCode, msg::SRestoredSizeMismatch, {backupPath, size, backup.Header.DatabaseFileSize});
  restored.Complete();
  {
    TQLVDiskPageManager probe(LockParams().GetLockParams(), BackupFileSystem());
    if (!probe.IsQuendalDatabaseFile(restored.NewPath(), u""))
      RaiseQLV(kRestoredNoDatabaseCode, msg::SRestoredNoDatabase, {backupPath});
  }
  // A journal left by the old file belongs to its bytes: played back over
  // the restored ones it would damage them.
  restored.SwapIn(TQLVJournal::PathFor(databasePath));
}

TQLVBackupInfo TQLVDatabase::GetBackupInfo(const std::string& backupFileName, TQLVWideStringList* tables,
                                           const std::u16string& backupFileNameUnicode) {
  if (!BackupFileExists(backupFileName, backupFileNameUnicode)) DatabaseError(msg::SBackupFileMissing);
  TOpenedBackup backup;
  if (!OpenBackup(FilePath(backupFileName, backupFileNameUnicode), backup))
    RaiseQLV(kInvalidBackupFileCode, msg::SInvalidBackupFile);
  TQLVBackupInfo result;
  result.Encrypted = Encrypted(backup.Header);
  result.EncryptedByPassword = backup.Header.CryptoHeader.CryptoAskPassword != 0;
  TWipedCryptoInfo crypto(BackupCryptoInfo(BackupParams().CryptoParams(), backup.Header));
  if (!CryptoHeaderAccepts(backup.Header, crypto.Info)) return result;
  UnsealHeader(backup, crypto.Info);
  if (!InfoBlockFits(backup)) RaiseQLV(kInvalidBackupFileCode, msg::SInvalidBackupFile);
  if (backup.Header.InfoSize > 0) {
    std::vector<uint8_t> info(static_cast<size_t>(backup.Header.InfoSize));
    ReadStreamBuffer(info.data(), backup.Header.InfoSize, *backup.Stream, 11357);
    if (result.Encrypted) DecryptPart(crypto.Info, info);
    TQLVMemoryStream block;
    WriteStreamBuffer(info.data(), backup.Header.InfoSize, block, 11357);
    SecureFill(info.data(), 0, info.size());
    block.SetPosition(0);
    ReadStreamWideString(result.Description, block, 11357);
    if (tables != nullptr) tables->LoadFromStream(block);
  }
  result.TableCount = backup.Header.TableCount;
  result.Date = backup.Header.Date;
  result.FileSize = backup.Header.DatabaseFileSize;
  return result;
}

bool TQLVDatabase::IsQuendalBackupFile(const std::string& backupFileName,
                                       const std::u16string& backupFileNameUnicode) {
  if (!BackupFileExists(backupFileName, backupFileNameUnicode)) return false;
  TOpenedBackup backup;
  return OpenBackup(FilePath(backupFileName, backupFileNameUnicode), backup);
}

bool TQLVDatabase::IsQuendalBackupFileCryptoParamsValid(const std::string& backupFileName,
                                                        const std::u16string& backupFileNameUnicode) {
  if (!BackupFileExists(backupFileName, backupFileNameUnicode)) return false;
  TOpenedBackup backup;
  if (!OpenBackup(FilePath(backupFileName, backupFileNameUnicode), backup)) return false;
  TWipedCryptoInfo crypto(BackupCryptoInfo(BackupParams().CryptoParams(), backup.Header));
  return CryptoHeaderAccepts(backup.Header, crypto.Info);
}

}  // namespace qlv
