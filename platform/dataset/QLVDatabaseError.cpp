/*
 * Builds the framework's error messages and throws them as EDatabaseError. An identifier is turned
 * into text by DatabaseErrorText, and both DatabaseError overloads end in the one that adds the
 * component's name. Exceptions that must not travel further go to a single replaceable handler
 * shared by the whole program.
 */
#include "platform/dataset/QLVDatabaseError.h"

#include <array>
#include <utility>

#include "platform/dataset/QLVComponent.h"

namespace qlv {

namespace {

// Indexed by the enum's numeric value, so the order here must match TDatabaseErrorText exactly.
constexpr std::array<std::string_view, 18> kTexts = {
    "Cannot perform this operation on a closed dataset",
    "Cannot perform this operation on an open dataset",
    "Dataset not in edit or insert mode",
    "Cannot modify a read-only dataset",
    "Field '%s' not found",
    "Parameter '%s' not found",
    "Record not found",
    "Invalid bookmark",
    "Buffer count must be at least 1",
    "Circular datalinks are not allowed",
    "Field '%s' must have a value",
    "Unterminated quoted text in '%s'",
    "Cannot perform this operation on an empty dataset",
    "Index '%s' not found",
    "Field '%s' cannot be read or written as %s",
    "Field '%s' is not a BLOB field",
    "A component named %s already exists",
    "'%s' is not a valid value for field '%s'",
};

TApplicationExceptionHandler& Handler() {
  // A function-local static is built on first use, so it is ready even during another file's
  // static initialisation.
  static TApplicationExceptionHandler handler;
  return handler;
}

}  // namespace

std::string DatabaseErrorText(TDatabaseErrorText id, std::string_view arg1, std::string_view arg2) {
  std::string_view format = kTexts.at(static_cast<size_t>(id));
  std::string out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // The first %s takes arg1 and later ones arg2: "abc" and "Qty" give "'abc' is not a valid
      // value for field 'Qty'". Inserted text is not scanned again.
      out += used++ == 0 ? arg1 : arg2;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void DatabaseError(std::string_view message, const TComponent* component) {
  // A nameless component adds nothing, so no message starts with ": ".
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseError(TDatabaseErrorText id, const TComponent* component, std::string_view arg1, std::string_view arg2) {
  DatabaseError(DatabaseErrorText(id, arg1, arg2), component);
}

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) { Handler() = std::move(handler); }

void ApplicationHandleException(std::exception_ptr error) {
  // An empty handler means the exception is dropped.
  if (Handler()) Handler()(error);
}

}  // namespace qlv
