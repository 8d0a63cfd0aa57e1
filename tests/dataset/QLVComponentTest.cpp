// Components and the framework's error.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "support/VectorDataSet.h"

namespace qlv::test {
namespace {

// Checks ownership, naming, free notifications, loading and the error helpers. TCounted makes
// destruction visible: its destructor appends a tag to a list shared by the test, and removal
// notices are collected in Told. The tests build small owner trees, free parts in a chosen order
// and compare what was written. The shared list is held by reference, so it must outlive each
// component that writes to it.
class TCounted : public TComponent {
 public:
  TCounted(TComponent* owner, std::vector<std::string>& freed, std::string tag)
      : TComponent(owner), LFreed(freed), FTag(std::move(tag)) {}
  // Runs before the base destructor. A component deleted directly is therefore not yet marked as
  // destroying, while one freed by its owner already is.
  ~TCounted() override { LFreed.push_back(FTag + (Destroying() ? " destroying" : "")); }
  std::vector<TComponent*> Told;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Keeps the pointer for counting only. The component is being destroyed, so it must not be
    // used through Told later.
    if (operation == opRemove) Told.push_back(component);
  }

 private:
  std::vector<std::string>& LFreed;
  std::string FTag;
};

TEST(ComponentTest, AFreedOwnerFreesWhatItOwns) {
  std::vector<std::string> freed;
  auto* owner = new TCounted(nullptr, freed, "owner");
  auto* child = new TCounted(owner, freed, "child");
  new TCounted(child, freed, "grandchild");
  new TCounted(owner, freed, "second");
  // Two, not three: the grandchild belongs to child and is not counted here.
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete child;  // leaves its owner's list
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;
  // Each class's own destructor runs first; what a component owns goes in
  // the base part, already marked as destroying.
  EXPECT_EQ(freed, (std::vector<std::string>{"child", "grandchild destroying", "owner", "second destroying"}));
}

TEST(ComponentTest, NamesAreUniqueAmongAnOwnersComponentsIgnoringCase) {
  TComponent owner;
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Table1");
  EXPECT_EQ(owner.FindComponent("TABLE1"), a);
  try {
    // The clash is found ignoring case, and the message repeats the name that was asked for, not
    // the one in use.
    b->SetName("table1");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "A component named table1 already exists"); }
  b->SetName("");  // empty names never clash
  // b has an empty name at this point, yet searching for an empty name finds nothing.
  EXPECT_EQ(owner.FindComponent(""), nullptr);
}

TEST(ComponentTest, FreeNotificationTellsTheOtherSideEitherWay) {
  std::vector<std::string> freed;
  TCounted watcher(nullptr, freed, "w");
  {
    TCounted watched(nullptr, freed, "x");
    watched.FreeNotification(&watcher);
    watched.FreeNotification(&watcher);  // once is enough
    EXPECT_TRUE(watcher.Told.empty());
  }
  // The block's end destroyed watched, and the double registration led to a single notice.
  ASSERT_EQ(watcher.Told.size(), 1u);
  {
    auto* other = new TCounted(nullptr, freed, "y");
    watcher.FreeNotification(other);
    delete other;  // the watcher forgets it: its own later destruction tells no one freed
  }
}

TEST(ComponentTest, DesigningPassesToOwnedComponentsAndLoadingDefersActive) {
  TComponent form;
  form.SetDesigning(true);
  // Declared after the form, so it is destroyed first and leaves the form's list. Otherwise the
  // form would try to free an object on the stack.
  TVectorDataSet ds(&form);
  EXPECT_TRUE(ds.Designing());
  ds.SetColumns({{"ID", ftInteger, 0}});
  ds.BeginLoading();
  // While loading, Open is only remembered; Loaded then carries it out.
  ds.Open();
  EXPECT_FALSE(ds.Active());
  ds.Loaded();
  EXPECT_TRUE(ds.Active());
  EXPECT_FALSE(ds.Loading());
}

TEST(DatabaseErrorTest, AComponentNameComesFirstOnlyWhenThereIsOne) {
  TComponent named, nameless;
  named.SetName("DS1");
  struct Case {
    const TComponent* component;
    const char* text;
  };
  for (const Case& c : {Case{&named, "DS1: Insert record is blocked by database event"},
                        Case{&nameless, "Insert record is blocked by database event"},
                        Case{nullptr, "Insert record is blocked by database event"}}) {
    try {
      DatabaseError("Insert record is blocked by database event", c.component);
    } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), c.text); }
  }
  // The arguments fill the message's places in order: field name first, then type name.
  EXPECT_EQ(DatabaseErrorText(TDatabaseErrorText::FieldTypeMismatch, "A", "Integer"),
            "Field 'A' cannot be read or written as Integer");
}

TEST(DatabaseErrorTest, TheApplicationHandlerIsReplaceable) {
  std::vector<std::string> seen;
  // An exception_ptr cannot be read directly, so the handler rethrows it to get at the message.
  SetApplicationExceptionHandler([&seen](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) { seen.push_back(e.what()); }
  });
  ApplicationHandleException(std::make_exception_ptr(EDatabaseError("boom")));
  // With no handler set, an error passed on is dropped without raising. Removing the handler also
  // ends its reference to the local list.
  SetApplicationExceptionHandler(nullptr);
  ApplicationHandleException(std::make_exception_ptr(EDatabaseError("dropped")));
  EXPECT_EQ(seen, (std::vector<std::string>{"boom"}));
}

}  // namespace
}  // namespace qlv::test
