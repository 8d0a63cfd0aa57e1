// The database component's rebuild of a disk database into a new file:
// compaction, repair, copy and a change of settings all copy the stored
// routines and every table (through the table repair driver) into a new
// database, add the foreign keys once every table is there and, except for
// a copy, put the new file in place of the source.
//
// Nothing of the source is lost on the way: the new file is made beside the
// source and swapped in only when everything was copied (outside a repair:
// every routine and key too); the swap moves the source aside first and
// back when the new file cannot follow it; a repair that left a table out
// keeps the source under a name its log gives. A rebuild that stops deletes
// its new file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVDatabaseOperationMessages.h"
#include "engine/components/QLVFileBeside.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/storage/QLVJournal.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVFileSystem.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

std::string NativePath(const std::string& ansi, const std::u16string& unicode) {
  return unicode.empty() ? PathFromAnsi(ansi) : PathFromWide(unicode);
}

// A database without its catalog (a program without the SQL layer) holds
// no routines.
bool HasRoutineCatalog(TQLVBaseSession* session) {
  auto* local = dynamic_cast<TQLVLocalSession*>(session);
  return local != nullptr && local->DatabaseData() != nullptr &&
         local->DatabaseData()->StoredFunctionsManager() != nullptr;
}

}  // namespace

void TQLVDatabase::CompactDatabase() {
  if (FInMemory || FTemporary) RaiseQLV(10740, msg::SOnlyDiskDatabase);
  std::string log;
  if (!ExecuteDatabaseOperation(false, log, u"", "", nullptr, nullptr, false))
    RaiseQLV(10739, msg::SCannotCompactDatabase, {FDatabaseFileNameAnsi, log});
}

bool TQLVDatabase::RepairDatabase(std::string& log, bool useLowLevelTableAccess) {
  if (FInMemory || FTemporary) RaiseQLV(10741, msg::SOnlyDiskDatabase);
  return ExecuteDatabaseOperation(true, log, u"", "", nullptr, nullptr, useLowLevelTableAccess);
}

bool TQLVDatabase::RepairDatabase(bool useLowLevelTableAccess) {
  std::string log;
  return RepairDatabase(log, useLowLevelTableAccess);
}

bool TQLVDatabase::ChangeDatabaseSettings(TQLVOptionsEditor* options, TQLVCryptoParamsEditor* cryptoParams) {
  if (FInMemory || FTemporary) RaiseQLV(50029, msg::SOnlyDiskDatabase);
  std::string log;
  return ExecuteDatabaseOperation(false, log, u"", "", cryptoParams, options, false);
}

bool TQLVDatabase::CopyDatabase(std::string& log, const std::string& newDatabaseFileNameAnsi,
                                const std::u16string& newDatabaseFileNameUnicode) {
  CheckClosed();
  return ExecuteDatabaseOperation(false, log, newDatabaseFileNameUnicode, newDatabaseFileNameAnsi, nullptr, nullptr,
                                  false);
}

bool TQLVDatabase::CopyDatabase(const std::string& newDatabaseFileNameAnsi,
                                const std::u16string& newDatabaseFileNameUnicode) {
  std::string log;
  return CopyDatabase(log, newDatabaseFileNameAnsi, newDatabaseFileNameUnicode);
}

bool TQLVDatabase::ExecuteDatabaseOperation(bool repair, std::string& log, const std::u16string& newFileNameUnicode,
                                            const std::string& newFileNameAnsi, TQLVCryptoParamsEditor* cryptoParams,
                                            TQLVOptionsEditor* options, bool useLowLevelTableAccess) {
  log.clear();
  const bool copy = !newFileNameUnicode.empty() || !newFileNameAnsi.empty();
  const TQLVDatabaseOperation operation = repair                                 ? dbopRepair
                                          : (options != nullptr || cryptoParams) ? dbopChangeDatabaseSettings
                                          : copy                                 ? dbopCopy
                                                                                 : dbopCompact;
  EnsureInactive();
  if (!copy && !FExclusive) RaiseQLV(10743, msg::SDatabaseNotExclusive, {FDatabaseName});
  const bool readOnly = FReadOnly;
  FReadOnly = true;
  QLVFileSystem& fs = DiskDatabaseFileSystem();
  const std::string sourcePath = NativePath(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);

  auto target = std::make_unique<TQLVDatabase>();
  bool created = false;
  bool done = false;
  TScopeExit restore([&] {
    auto quietly = [](auto&& step) {
      try {
        step();
      } catch (...) {
      }
    };
    // A rebuild that stops leaves no new file behind.
    if (created && !done) {
      quietly([&] { target->Close(); });
      quietly([&] { target->DeleteDatabase(); });
    }
    quietly([&] { target.reset(); });
    quietly([&] { Close(); });
    FReadOnly = readOnly;
  });
  auto addLine = [&](std::string_view message, std::initializer_list<QLVFormatArg> args) {
    log += FormatText(message, args);
  };
  auto abort = [&] {
    log += msg::SOpAborted;
    return false;
  };

  // The source first: its file's settings are what the new file copies.
  try {
    Open();
  } catch (...) {
    addLine(msg::SOpCannotOpenDatabase, {FDatabaseFileNameAnsi, CurrentErrorText()});
    return false;
  }
  // Held exclusively now: what an interrupted rebuild left beside it goes.
  if (!copy) TQLVFileBeside::RemoveLeftovers(fs, sourcePath);
  target->SetDatabaseName(MakeUniqueObjectName("TempDatabase"));
  target->SetSessionName(FSessionName);
  if (copy) {
    if (!newFileNameAnsi.empty())
      target->SetDatabaseFileNameAnsi(newFileNameAnsi);
    else
      target->SetDatabaseFileNameUnicode(newFileNameUnicode);
  } else if (!FDatabaseFileNameUnicode.empty()) {
    // Beside the source, so the swap is a rename within one file system.
    target->SetDatabaseFileNameUnicode(AnsiToWide(UnusedPathBeside(fs, sourcePath, "new")));
  } else {
    target->SetDatabaseFileNameAnsi(UnusedPathBeside(fs, sourcePath, "new"));
  }
  target->Options().Assign(options != nullptr ? *options : *FOptions);
  target->CryptoParams().Assign(cryptoParams != nullptr ? *cryptoParams : *FCryptoParams);
  target->LockParams().Assign(*FLockParams);
  target->SetExclusive(true);
  const std::string targetPath =
      NativePath(target->DatabaseFileNameAnsi(), target->DatabaseFileNameUnicode());
  const std::string targetName = WideToAnsi(target->DatabaseFileName().empty()
                                                ? AnsiToWide(target->DatabaseFileNameAnsi())
                                                : target->DatabaseFileName());
  try {
    target->CreateDatabase();
    created = true;
  } catch (...) {
    addLine(msg::SOpCannotCreateDatabase, {targetName, CurrentErrorText()});
    return false;
  }

  TQLVWideStringList tableNames;
  try {
    GetTablesList(&tableNames);
  } catch (...) {
    addLine(msg::SOpCannotGetTables, {FDatabaseFileNameAnsi, CurrentErrorText()});
    return false;
  }
  bool stop = false;
  DoProgress(0, operation, stop);
  if (stop) return abort();
  try {
    target->Open();
  } catch (...) {
    addLine(msg::SOpCannotOpenDatabase, {targetName, CurrentErrorText()});
    return false;
  }

  // Outside a repair a routine that cannot be read or made fails the
  // rebuild: the swap would lose it.
  TQLVWideStringList routineNames, routineScripts;
  try {
    if (HasRoutineCatalog(Handle())) GetStoredFunctions(&routineNames, &routineScripts, false);
  } catch (...) {
    if (!repair) {
      addLine(msg::SOpCannotReadRoutines, {CurrentErrorText()});
      return false;
    }
  }
  for (int32_t i = 0; i < routineScripts.Count(); ++i) {
    try {
      target->CreateStoredFunction(routineScripts.GetStrings(i));
    } catch (...) {
      if (repair) continue;
      addLine(msg::SOpCannotCopyRoutine,
              {WideToAnsi(i < routineNames.Count() ? routineNames.GetStrings(i) : u""), CurrentErrorText()});
      return false;
    }
  }

  const int32_t tableCount = tableNames.Count();
  std::vector<TQLVForeignKeyDefs> keys(static_cast<size_t>(tableCount));
  // Named in the log: a low-level repair may leave a table out silently.
  std::string tablesLeftOut;
  if (tableCount > 0) {
    TQLVTable table;
    table.SetExclusive(true);
    table.SetDatabaseName(FDatabaseName);
    table.SetSessionName(FSessionName);
    for (int32_t i = 0; i < tableCount; ++i) {
      table.OnProgress = OnTableProgress;
      table.Close();
      table.SetTableName(tableNames.GetStrings(i));
      bool rebuilt = false;
      try {
        rebuilt = table.RepairTable(log, repair && useLowLevelTableAccess, target.get(), &keys[static_cast<size_t>(i)]);
      } catch (...) {
        // Only the low-level repair raises.
        log += CurrentErrorText() + "\r\n";
      }
      if (!rebuilt) {
        if (!repair) return abort();
        tablesLeftOut += (tablesLeftOut.empty() ? "'" : ", '") + WideToAnsi(tableNames.GetStrings(i)) + "'";
      }
      DoProgress(static_cast<double>(i + 1) * 100.0 / tableCount, operation, stop);
      if (stop) return abort();
    }
  }

  bool keysAdded = true;
  for (int32_t i = 0; i < tableCount; ++i) {
    TQLVForeignKeyDefs& tableKeys = keys[static_cast<size_t>(i)];
    if (tableKeys.Count() == 0) continue;
    TQLVTable table;
    table.SetDatabaseName(target->DatabaseName());
    table.SetSessionName(FSessionName);
    table.SetTableName(tableNames.GetStrings(i));
    for (int32_t k = 0; k < tableKeys.Count(); ++k) {
      try {
        table.AddForeignKey(*tableKeys.Items(k));
      } catch (...) {
        addLine(msg::SOpCannotAddForeignKey,
                {WideToAnsi(tableKeys.Items(k)->Name), WideToAnsi(tableNames.GetStrings(i)), CurrentErrorText()});
        keysAdded = false;
      }
    }
  }
  // A key not added outside a repair is a key lost by the swap.
  if (!keysAdded && !repair) return false;

  try {
    target->Close();
  } catch (...) {
    addLine(msg::SOpCannotCloseDatabase, {targetName, CurrentErrorText()});
    return false;
  }
  try {
    Close();
  } catch (...) {
    addLine(msg::SOpCannotCloseDatabase, {FDatabaseFileNameAnsi, CurrentErrorText()});
    return false;
  }

  if (!copy) {
    // The new file's journal is empty after its close; the source's, empty
    // after its close too, stays beside whichever file holds the name. The
    // name changes hands in one step: a kill leaves the whole old file or
    // the whole new one at the path, and the other beside it.
    int error = 0;
    fs.Delete(TQLVJournal::PathFor(targetPath), error);
    if (tablesLeftOut.empty()) {
      if (!fs.Replace(targetPath, sourcePath, error)) {
        addLine(msg::SOpCannotReplaceFile, {FDatabaseFileNameAnsi, OsErrorMessage(error)});
        return false;
      }
      created = false;
    } else {
      // The original is kept: the new file first takes the name it will
      // be kept under, then the two change names. A kill between leaves an
      // "old" file of new bytes, never the original under a name that the
      // next rebuild clears away.
      const std::string keptPath = UnusedPathBeside(fs, sourcePath, "old");
      if (!fs.Rename(targetPath, keptPath, error)) {
        addLine(msg::SOpCannotReplaceFile, {FDatabaseFileNameAnsi, OsErrorMessage(error)});
        return false;
      }
      created = false;
      if (!fs.Exchange(keptPath, sourcePath, error)) {
        addLine(msg::SOpCannotReplaceFile, {FDatabaseFileNameAnsi, OsErrorMessage(error)});
        fs.Delete(keptPath, error);
        return false;
      }
      addLine(msg::SOpOriginalKept, {tablesLeftOut, keptPath});
    }
  }
  done = true;
  DoProgress(100, operation, stop);
  return true;
}

}  // namespace qlv
