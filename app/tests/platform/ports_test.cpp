// Who holds a loopback port: another user, this user with another program, or another copy of
// this program, each seen through a listener held by a child process.
#include "platform/platform.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/port_holder.h"

namespace kavrel::platform {
namespace {

using test::ChildListener;
using test::PortHolderOptions;

struct HolderCase {
    const char* name;
    PortHolderOptions options;
    bool same_user;
    bool this_program;
};

TEST(PortHolder, TellsThisUsersHoldersApart) {
    const HolderCase cases[] = {
        {"a copy of this program", {}, true, true},
        {"a copy of this program, dual-stack IPv6", {.dual_stack = true}, true, true},
        {"another program", {.other_program = true}, true, false},
    };
    for (const auto& c : cases) {
        ChildListener listener(c.options);
        ASSERT_TRUE(listener.active()) << c.name << ": " << listener.why_not();
        auto holder = loopback_port_holder(listener.port());
        ASSERT_TRUE(holder) << c.name;
        EXPECT_EQ(holder->uid, ::geteuid()) << c.name;
        EXPECT_EQ(holder->same_user, c.same_user) << c.name;
        EXPECT_EQ(holder->this_program, c.this_program) << c.name;
    }
}

TEST(PortHolder, AnotherUsersListener) {
    KAVREL_SKIP_UNLESS_OTHER_USER();
    for (bool dual_stack : {false, true}) {
        ChildListener listener({.uid = test::OTHER_UID, .dual_stack = dual_stack});
        ASSERT_TRUE(listener.active()) << listener.why_not();
        auto holder = loopback_port_holder(listener.port());
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->uid, test::OTHER_UID);
        EXPECT_EQ(holder->user_name, "nobody");
        EXPECT_FALSE(holder->same_user);
        EXPECT_FALSE(holder->this_program);
    }
}

// Only the closing connections of a program that has ended keep the port: nobody holds it, and it
// is told apart from a port that a listener holds and from a free one.
TEST(PortHolder, ConnectionsStillClosingHoldNoOne) {
    ChildListener listener({.serve = true});
    ASSERT_TRUE(listener.active()) << listener.why_not();
    const auto port = listener.port();
    test::GreetedClient client(port);
    ASSERT_TRUE(client.greeted());
    EXPECT_FALSE(loopback_port_closing(port)) << "while the program still listens";
    listener.release();
    EXPECT_FALSE(loopback_port_holder(port).has_value());
    EXPECT_TRUE(loopback_port_closing(port));
}

TEST(PortHolder, AFreePortHasNone) {
    std::uint16_t port = 0;
    {
        ChildListener listener({});
        ASSERT_TRUE(listener.active()) << listener.why_not();
        port = listener.port();
    }
    EXPECT_FALSE(loopback_port_holder(port).has_value());
    EXPECT_FALSE(loopback_port_closing(port));
}

} // namespace
} // namespace kavrel::platform
