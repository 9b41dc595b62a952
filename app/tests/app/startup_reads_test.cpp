// Start-up reads: the page's first session and update checks take the answers of the requests
// sent at start, whether they come before or after those answers; later calls, other commands and
// a first call after the start is over run the command anew.
#include "app/startup_reads.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// A command handler that keeps every call it takes, to be answered by the test.
struct FakeDispatch {
    std::vector<CommandCall> calls;
    CommandHandler handler() {
        return [this](CommandCall& call) {
            calls.push_back(call);
            return true;
        };
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const CommandCall& call : calls) {
            n += call.name == name ? 1 : 0;
        }
        return n;
    }
};

// A page call whose answer the test reads.
struct PageCall {
    CommandCall call;
    std::shared_ptr<std::vector<CommandAnswer>> answers =
        std::make_shared<std::vector<CommandAnswer>>();
    explicit PageCall(std::string name) {
        call.name = std::move(name);
        call.respond = CommandResponder(call.name, [answers = answers](CommandAnswer answer) {
            answers->push_back(std::move(answer));
        });
    }
};

TEST(StartupReads, TheFirstCallsTakeTheAnswersReadAtStartAndLaterCallsAskAgain) {
    FakeDispatch dispatch;
    auto reads = start_startup_reads(dispatch.handler());
    CommandHandler handler = with_startup_reads(reads, dispatch.handler());
    // Both reads go out at once, before the page asks anything.
    ASSERT_EQ(dispatch.calls.size(), 2u);
    EXPECT_EQ(dispatch.count("session_info"), 1u);
    EXPECT_EQ(dispatch.count("update_status"), 1u);

    // The session answer is in before the page asks: the page's call is answered at once.
    dispatch.calls[0].respond.answer_json(R"({"loggedIn":true,"email":"user@example.com"})");
    PageCall session("session_info");
    ASSERT_TRUE(handler(session.call));
    ASSERT_EQ(session.answers->size(), 1u);
    EXPECT_EQ(session.answers->front().value(), R"({"loggedIn":true,"email":"user@example.com"})");

    // The page asks for the update status while the request is still out: it waits for it, and
    // a failure reaches the page as it would have.
    PageCall update("update_status");
    ASSERT_TRUE(handler(update.call));
    EXPECT_TRUE(update.answers->empty());
    dispatch.calls[1].respond.answer_error("error sending request");
    ASSERT_EQ(update.answers->size(), 1u);
    EXPECT_EQ(update.answers->front().error(), "error sending request");

    // Each answer serves one call: the next ones, and every other command, run the command.
    PageCall again("session_info");
    PageCall version("app_version");
    ASSERT_TRUE(handler(again.call));
    ASSERT_TRUE(handler(version.call));
    EXPECT_EQ(dispatch.count("session_info"), 2u);
    EXPECT_EQ(dispatch.count("app_version"), 1u);
    EXPECT_TRUE(again.answers->empty());
}

TEST(StartupReads, AFirstCallAfterTheStartRunsTheCommandAnew) {
    FakeDispatch dispatch;
    // A start that was over before it began: no answer read at start is fresh enough.
    auto reads = start_startup_reads(dispatch.handler(), std::chrono::steady_clock::duration(-1));
    CommandHandler handler = with_startup_reads(reads, dispatch.handler());
    dispatch.calls[0].respond.answer_json(R"({"loggedIn":false,"email":null})");
    PageCall session("session_info");
    ASSERT_TRUE(handler(session.call));
    EXPECT_EQ(dispatch.count("session_info"), 2u);
    EXPECT_TRUE(session.answers->empty());
}

} // namespace
} // namespace kavrel
