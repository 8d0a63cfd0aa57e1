// The transaction statements: START TRANSACTION, COMMIT [FLUSH] and
// ROLLBACK, run by the session of the statement's database parameters.
// Without a session they raise 50563. COMMIT is durable with or without
// FLUSH; FLUSH also flushes the file's buffers. RowsAffected stays 0.
#pragma once

#include <memory>

#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TQLVStartTransaction : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  // 10845 at the end of the command, 10846 for a word other than
  // TRANSACTION.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  const char* ClassName() const override { return "TQLVStartTransaction"; }
};

class TQLVCommit : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  // A word after COMMIT other than FLUSH (COMMIT WORK) is passed over.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVCommit"; }

  bool FlushFileBuffers() const { return FFlushFileBuffers; }

 private:
  bool FFlushFileBuffers = false;
};

class TQLVRollback : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  const char* ClassName() const override { return "TQLVRollback"; }
};

}  // namespace qlv
