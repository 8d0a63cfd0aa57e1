// The framework's error: EDatabaseError, its texts, and the replaceable
// handler that swallows exceptions raised inside event handlers which must
// not unwind the framework (filter events, for one).
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qlv {

class TComponent;

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// The silent exception: an operation given up on purpose (an error handler
// answered daAbort). Nothing reports it.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The framework's own texts, one table; %s is replaced in order.
enum class TDatabaseErrorText {
  DataSetClosed,       // "Cannot perform this operation on a closed dataset"
  DataSetOpen,         // "Cannot perform this operation on an open dataset"
  NotEditing,          // "Dataset not in edit or insert mode"
  DataSetReadOnly,     // "Cannot modify a read-only dataset"
  FieldNotFound,       // "Field '%s' not found"
  ParamNotFound,       // "Parameter '%s' not found"
  RecordNotFound,      // "Record not found"
  BookmarkInvalid,     // "Invalid bookmark"
  BufferCountInvalid,  // "Buffer count must be at least 1"
  CircularDataLink,    // "Circular datalinks are not allowed"
  FieldRequired,       // "Field '%s' must have a value"
  UnterminatedQuote,   // "Unterminated quoted text in '%s'"
  EmptyDataSet,        // "Cannot perform this operation on an empty dataset"
  IndexNotFound,       // "Index '%s' not found"
  FieldTypeMismatch,   // "Field '%s' cannot be read or written as %s"
  NotBlobField,        // "Field '%s' is not a BLOB field"
  DuplicateName,       // "A component named %s already exists"
  InvalidValue,        // "'%s' is not a valid value for field '%s'"
};

std::string DatabaseErrorText(TDatabaseErrorText id, std::string_view arg1 = {}, std::string_view arg2 = {});

// Raises EDatabaseError; with a named component, its name and ": " come first.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseError(TDatabaseErrorText id, const TComponent* component = nullptr,
                                std::string_view arg1 = {}, std::string_view arg2 = {});

// Called with the exception an event handler raised where the framework
// carries on; by default it drops the exception. Replace it to report them.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
void ApplicationHandleException(std::exception_ptr error);

}  // namespace qlv
