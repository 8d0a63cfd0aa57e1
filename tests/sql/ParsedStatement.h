// A statement of class T parsed from `sql` with the lexer on its second
// word, as the dispatch leaves it, without a session.
#pragma once

#include <memory>
#include <string_view>

#include "engine/sql/QLVSQLCommand.h"

namespace qlv::test {

template <class T>
struct TParsedStatement {
  explicit TParsedStatement(std::u16string_view sql, const TQLVSQLDatabaseParams& databaseParams = {})
      : Lexer(sql, nullptr) {
    Lexer.GetNextCommand();
    TToken token;
    Lexer.GetCurrentToken(token);
    Lexer.GetNextToken(token);
    Command = TQLVSQLCommand::Create<T>(&Lexer, databaseParams, nullptr);
  }
  // Runs the statement as the root.
  void Exec() {
    bool readOnly = false;
    Command->ExecSQL(true, false, readOnly);
  }

  TQLVLexer Lexer;
  std::unique_ptr<T> Command;
};

}  // namespace qlv::test
