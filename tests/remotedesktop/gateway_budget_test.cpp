#include "remotedesktop/gateway_budget.h"

#include <gtest/gtest.h>

#include "include/exception.h"
#include "remotedesktop/guacamole.h"

namespace VOSK::Tunvex {
namespace {

using Upload = GatewayBudget::Upload;

TEST(GatewayBudget, SessionsShareTheDisplaysMemoryAndGiveItBackAsTheyGo) {
  GatewayBudget budget({.display_bytes = 100, .upload_bytes = 0, .session_upload_bytes = 0});
  std::optional<GatewayBudget::Share> first = budget.Admit(60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.Admit(41));
  std::optional<GatewayBudget::Share> second = budget.Admit(40);
  ASSERT_TRUE(second);

  // A display that grows beyond what the others leave keeps what it had; one that shrinks always
  // may, and leaves the rest to the others.
  EXPECT_FALSE(second->ResizeDisplay(41));
  EXPECT_EQ(second->DisplayBytes(), 40);
  EXPECT_TRUE(first->ResizeDisplay(10));
  EXPECT_TRUE(second->ResizeDisplay(90));
  EXPECT_FALSE(budget.Admit(1));

  first.reset();
  EXPECT_TRUE(budget.Admit(10));
  // A share moved keeps what it holds, once.
  GatewayBudget::Share moved = std::move(*second);
  second.reset();
  EXPECT_FALSE(budget.Admit(11));
  moved = GatewayBudget::Share();
  EXPECT_TRUE(budget.Admit(100));
}

TEST(GatewayBudget, UploadsAreBoundedForEachSessionAndForAllTogether) {
  GatewayBudget budget({.display_bytes = 100, .upload_bytes = 250, .session_upload_bytes = 100});
  std::optional<GatewayBudget::Share> first = budget.Admit(0);
  std::optional<GatewayBudget::Share> second = budget.Admit(0);
  std::optional<GatewayBudget::Share> third = budget.Admit(0);
  EXPECT_EQ(first->AddUpload(100), Upload::kTaken);
  EXPECT_EQ(first->AddUpload(1), Upload::kBeyondSession);
  EXPECT_EQ(second->AddUpload(100), Upload::kTaken);
  EXPECT_EQ(third->AddUpload(51), Upload::kBeyondAll);
  EXPECT_EQ(third->AddUpload(50), Upload::kTaken);
  first.reset();
  EXPECT_EQ(third->AddUpload(50), Upload::kTaken);
}

// Through the browser's stream: what goes beyond the budget ends that session alone, and before
// guacd gets it.
TEST(GatewayBudget, ADisplayBeyondWhatTheOtherSessionsLeaveEndsItsSessionAlone) {
  const guacd::Display first;
  const int64_t first_bytes = guacd::ResidentBytes(first);
  guacd::Display large;
  large.width = 7680;
  large.height = 2160;
  GatewayBudget budget({.display_bytes = guacd::ResidentBytes(large) + first_bytes - 1,
                        .upload_bytes = 3 << 20,
                        .session_upload_bytes = 2 << 20});

  guacamole::BrowserStream bystander;
  bystander.Allot(first, *budget.Admit(first_bytes));
  guacamole::BrowserStream sized;
  sized.Allot(first, *budget.Admit(first_bytes));
  std::string out;
  sized.Pass(guacamole::Encode({"size", "7680", "2000"}), out);
  try {
    sized.Pass(guacamole::Encode({"size", "7680", "2160"}), out);
    ADD_FAILURE() << "a display went beyond the budget";
  } catch (const RemoteDesktopException& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "The browser's size sets a display beyond the memory that the other sessions "
                 "leave.");
  }
  EXPECT_EQ(out, guacamole::Encode({"size", "7680", "2000"}));
  bystander.Pass(guacamole::Encode({"size", "1024", "768"}), out);
}

TEST(GatewayBudget, AnUploadBeyondItsBoundEndsTheSessionBeforeGuacdWritesIt) {
  GatewayBudget budget(
      {.display_bytes = 1 << 30, .upload_bytes = 3 << 20, .session_upload_bytes = 2 << 20});
  const std::string piece = guacamole::Encode({"blob", "3", std::string(4 << 10, 'A')});
  const auto upload = [&](guacamole::BrowserStream& stream, const guacamole::Instruction& opener,
                          int pieces) {
    std::string out;
    stream.Pass(guacamole::Encode(opener), out);
    for (int sent = 0; sent < pieces; ++sent) stream.Pass(piece, out);
  };
  // 4 kB of text carry 3 kB.
  constexpr int kSessionPieces = (2 << 20) / (3 << 10);
  guacamole::BrowserStream first;
  first.Allot({}, *budget.Admit(0));
  upload(first, {"file", "3", "text/plain", "a.bin"}, kSessionPieces);
  try {
    upload(first, {"put", "0", "3", "text/plain", "b.bin"}, 1);
    ADD_FAILURE() << "a session uploaded beyond its bound";
  } catch (const RemoteDesktopException& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "The browser's upload goes beyond the 2 MB that a session may write to the "
                 "device.");
  }
  guacamole::BrowserStream second;
  second.Allot({}, *budget.Admit(0));
  try {
    upload(second, {"file", "3", "text/plain", "c.bin"}, kSessionPieces);
    ADD_FAILURE() << "the sessions uploaded beyond their bound";
  } catch (const RemoteDesktopException& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "The browser's upload goes beyond the 3 MB that all sessions may write to the "
                 "device.");
  }
  // What is not an upload is not counted.
  upload(second, {"clipboard", "3", "text/plain"}, 4 * kSessionPieces);

  // An upload is counted however short its pieces.
  GatewayBudget tight(
      {.display_bytes = 1 << 30, .upload_bytes = 1 << 20, .session_upload_bytes = 1 << 10});
  guacamole::BrowserStream short_pieces;
  short_pieces.Allot({}, *tight.Admit(0));
  std::string out;
  short_pieces.Pass(guacamole::Encode({"file", "1", "text/plain", "d.bin"}), out);
  const std::string piece_of_two = guacamole::Encode({"blob", "1", "AAA"});
  EXPECT_THROW(for (int sent = 0; sent < 1024; ++sent) short_pieces.Pass(piece_of_two, out),
               RemoteDesktopException);
}

}  // namespace
}  // namespace VOSK::Tunvex
