// Data sources, links, the master link and disabled controls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/QLVDataSource.h"
#include "support/VectorDataSet.h"

namespace qlv::test {
namespace {

// A link that writes down what it is told.
class TRecordingLink : public TDataLink {
 public:
  // Notifications in order of arrival. Tests compare the whole list, so an extra or misplaced
  // event fails them as well as a missing one.
  std::vector<std::string> Seen;

 protected:
  void ActiveChanged() override { Seen.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Seen.push_back("changed"); }
  void DataSetScrolled(int32_t distance) override { Seen.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* field) override {
    // A field is passed when one value was written; null means the record as a whole.
    Seen.push_back(field != nullptr ? "record " + field->FieldName() : "record");
  }
  void EditingChanged() override { Seen.push_back(Editing() ? "editing" : "not editing"); }
  void UpdateData() override { Seen.push_back("update"); }
};

// Returns a closed dataset whose ID equals its row index. The component owner is set too, so the
// returned pointer must free the dataset before the owner goes, or it would be freed twice.
std::unique_ptr<TVectorDataSet> MakeTable(TComponent& owner, const char* name, int32_t rows) {
  auto ds = std::make_unique<TVectorDataSet>(&owner);
  ds->SetName(name);
  ds->FTracing = false;
  ds->SetColumns({{"ID", ftInteger, 0}});
  for (int32_t i = 0; i < rows; ++i) ds->SetRowInt(ds->AddRow(), 0, i);
  return ds;
}

class LinkTest : public ::testing::Test {
 protected:
  // Declared first so that it is destroyed last, after the datasets that name it as their owner.
  TComponent Form;
  std::unique_ptr<TVectorDataSet> T1 = MakeTable(Form, "T1", 10);
  std::unique_ptr<TVectorDataSet> T2 = MakeTable(Form, "T2", 10);
  std::unique_ptr<TVectorDataSet> T3 = MakeTable(Form, "T3", 10);
  // The sources are plain pointers because the form owns and frees them.
  TDataSource* S1 = new TDataSource(&Form);
  TDataSource* S2 = new TDataSource(&Form);
  TDataSource* S3 = new TDataSource(&Form);
  void SetUp() override {
    S1->SetDataSet(T1.get());
    S2->SetDataSet(T2.get());
    S3->SetDataSet(T3.get());
  }
  // The datasets go before the form frees the sources.
  void TearDown() override {
    T1.reset();
    T2.reset();
    T3.reset();
  }
};

TEST_F(LinkTest, CircularMasterChainsAreRefused) {
  T2->SetMasterSource(S1);
  EXPECT_EQ(T2->MasterSource(), S1);
  auto refused = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE();
    } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "T1: Circular datalinks are not allowed"); }
  };
  // T2 already follows T1 through S1, so making T1 follow T2 would close the ring T1, T2, T1.
  refused([&] { T1->SetMasterSource(S2); });
  refused([&] { T1->SetMasterSource(S1); });
  T3->SetMasterSource(S2);
  // The check walks the whole chain: S3 leads to T3, then T2, then back to T1.
  refused([&] { T1->SetMasterSource(S3); });
  EXPECT_EQ(T1->MasterSource(), nullptr);
  // A source that would come to carry its own detail's dataset is refused too.
  try {
    // T2 follows S1 and T3 follows T2. Putting T3 into S1 would make T2 its own master, so the
    // error names T2, and S1 keeps T1.
    S1->SetDataSet(T3.get());
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "T2: Circular datalinks are not allowed"); }
  EXPECT_EQ(S1->DataSet(), T1.get());
}

TEST_F(LinkTest, TheDetailSeesRecordChangesWithTheFieldOnlyForWrites) {
  T2->SetMasterSource(S1);
  T2->MasterLink().SetFieldNames("ID");
  std::vector<std::string> changes;
  T2->MasterLink().OnMasterChange = [&changes] { changes.push_back("change"); };
  T2->MasterLink().OnMasterDisable = [&changes] { changes.push_back("disable"); };
  T1->Open();
  // The name "ID" was set while the master was closed and is resolved to a field once it opens.
  ASSERT_EQ(T2->MasterLink().Fields().size(), 1u);
  changes.clear();
  T1->Next();
  T1->Next();
  T1->Next();
  // Each move of the master sends the detail one change.
  EXPECT_EQ(changes.size(), 3u);

  TRecordingLink link;
  link.SetDataSource(S1);
  T1->Edit();
  link.Seen.clear();
  changes.clear();
  // A write to a field reaches an ordinary link with the field and the master link as exactly one
  // change.
  T1->FieldByName("ID").SetAsInteger(33);
  EXPECT_EQ(link.Seen, (std::vector<std::string>{"record ID"}));
  EXPECT_EQ(changes.size(), 1u);
  T1->Cancel();
  T1->Close();
  // Just the last entry is checked, since cancelling may add changes before the close disables the
  // link.
  EXPECT_EQ(changes.back(), "disable");
}

TEST_F(LinkTest, NestedDisablesHoldEventsBackAndSendOneChange) {
  TRecordingLink link;
  link.SetDataSource(S1);
  T1->Open();
  link.Seen.clear();
  T1->DisableControls();
  {
    TControlsDisabled inner(*T1);
    // Fifty steps forward and fifty back end on the starting record.
    for (int32_t i = 0; i < 100; ++i) i % 2 == 0 ? T1->Next() : T1->Prior();
  }
  // The inner scope has ended, but the outer disable still counts, so nothing is sent yet.
  EXPECT_TRUE(link.Seen.empty());
  T1->EnableControls();
  // One general change stands for the hundred held-back scrolls.
  EXPECT_EQ(link.Seen, (std::vector<std::string>{"changed"}));
  EXPECT_FALSE(T1->ControlsDisabled());
}

TEST_F(LinkTest, DisabledControlsComeBackWhenAHandlerRaises) {
  TRecordingLink link;
  link.SetDataSource(S1);
  T1->Open();
  // Raises out of Next, inside the scope. Unwinding must still enable the controls and send the
  // held-back change.
  T1->AfterScroll = [](TDataSet&) { throw EDatabaseError("handler"); };
  try {
    TControlsDisabled scope(*T1);
    T1->Next();
  } catch (const EDatabaseError&) {}
  EXPECT_FALSE(T1->ControlsDisabled());
  EXPECT_EQ(link.Seen.back(), "changed");
}

TEST_F(LinkTest, ALinkRaisingOnTheHeldBackEventReportsToTheCaller) {
  // The held-back change is sent as the scope ends; the link's error reaches
  // whoever disabled the controls.
  class TRefusingLink : public TDataLink {
   protected:
    void DataSetChanged() override { throw EDatabaseError("refused"); }
  };
  TRefusingLink link;
  link.SetDataSource(S1);
  T1->Open();
  try {
    {
      TControlsDisabled scope(*T1);
      // Neither move raises, because the link is not told until the scope ends.
      T1->Next();
      T1->Next();
    }
    ADD_FAILURE() << "the scope ended without the link's error";
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "refused"); }
  EXPECT_FALSE(T1->ControlsDisabled());
  // With an error already on its way, that one arrives.
  try {
    // The scope ends during unwinding here. A second exception leaving its destructor would
    // terminate the program, so the link's "refused" has to give way to "first".
    TControlsDisabled scope(*T1);
    T1->Next();
    throw EDatabaseError("first");
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "first"); }
  EXPECT_FALSE(T1->ControlsDisabled());
}

TEST_F(LinkTest, LinksFollowStateAndWindowSize) {
  TRecordingLink link;
  link.SetDataSource(S1);
  EXPECT_FALSE(link.Active());
  // Asked for before the dataset opens; the opened window then holds four of the ten rows.
  link.SetBufferCount(4);
  T1->Open();
  EXPECT_EQ(T1->BufferCount(), 4);
  EXPECT_EQ(T1->WindowRecordCount(), 4);
  T1->Edit();
  T1->Post();
  // Nothing was cleared, so the list also shows that attaching to a closed dataset tells the link
  // nothing. Post sends "update" before leaving the edit state, while links can still hand in
  // their values.
  EXPECT_EQ(link.Seen, (std::vector<std::string>{"active", "editing", "record", "update", "not editing", "changed"}));
  EXPECT_THROW(link.SetBufferCount(0), EDatabaseError);
  // A disabled source makes its links inactive even though the dataset stays open.
  S1->SetEnabled(false);
  EXPECT_FALSE(link.Active());
  S1->SetEnabled(true);
  EXPECT_TRUE(link.Active());
}

TEST_F(LinkTest, FreedDataSetsSourcesAndLinksAreDetachedEverywhere) {
  TRecordingLink link;
  link.SetDataSource(S1);
  T2->SetMasterSource(S1);
  T1->Open();
  T1.reset();  // the source forgets its dataset, the links go inactive
  EXPECT_EQ(S1->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  // A source without a dataset reports the inactive state.
  EXPECT_EQ(S1->State(), dsInactive);
  {
    auto* link2 = new TRecordingLink;
    link2->SetDataSource(S2);
    delete link2;  // leaves the source's list
    EXPECT_TRUE(S2->DataLinks().empty());
  }
  {
    // A closed dataset freed under an active link's source tells the master
    // link it is gone.
    TRecordingLink watcher;
    watcher.SetDataSource(S2);
    T2->Open();
    T2->Close();
    // T2 is open again when it is freed below, so the new master link starts out active and has
    // something to lose.
    T2->Open();
    int32_t disables = 0;
    T3->MasterLink().OnMasterDisable = [&disables] { ++disables; };
    T3->SetMasterSource(S2);
    T2.reset();
    EXPECT_FALSE(watcher.Active());
    // Exactly one notice: setting the master source sent none, and freeing the dataset sent it
    // once.
    EXPECT_EQ(disables, 1);
    EXPECT_EQ(S2->DataSet(), nullptr);
  }
  // Has no owner, so the test deletes it itself. T3 is now carried by two sources, this one and
  // S3.
  auto* source = new TDataSource(nullptr);
  source->SetDataSet(T3.get());
  TRecordingLink link3;
  link3.SetDataSource(source);
  T3->Open();
  delete source;  // the link and the dataset forget it
  EXPECT_EQ(link3.DataSource(), nullptr);
  EXPECT_FALSE(link3.Active());
  // Moving and closing send events through the sources still attached. A leftover pointer to the
  // deleted one would be used here.
  T3->Next();
  T3->Close();
}

}  // namespace
}  // namespace qlv::test
