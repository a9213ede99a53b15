/*
 * Checks that TerminalEnvironment::getEnvironmentVariables builds a child's environment as
 * NAME=value strings. TERM comes first, with xterm-256color when no name is given, then
 * COLORTERM=truecolor only when 24-bit colour is requested, then LANG from utf8LocaleName(), then
 * selected host variables copied verbatim in a fixed order. The fixture saves and unsets every
 * variable the tests touch in SetUp and puts each back in TearDown. That way each test starts with
 * none of them set and leaves the process environment as it found it. A last test checks that the
 * reported locale is one the system can open.
 */
#include "TerminalEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <locale.h>

namespace veldatron {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Clears every variable the environment copies (and LANG) for one test, restoring them after.
class TerminalEnvironmentTest : public ::testing::Test {
protected:
    // Includes LANG and the lower-case "user", which the tests show are never copied, so a host
    // value for either cannot change an outcome. TearDown walks this array and m_saved by the same
    // index, so both must keep one entry per name in the same order.
    static constexpr std::array<const char*, 13> touched = {
        "LOGNAME",
        "USER",
        "DISPLAY",
        "LC_TYPE",
        "HOME",
        "LANG",
        "user",
        "XAUTHORITY",
        "WAYLAND_DISPLAY",
        "XDG_RUNTIME_DIR",
        "DBUS_SESSION_BUS_ADDRESS",
        "SSH_AUTH_SOCK",
        "TERM",
    };

    // Each value is copied into a std::string before unsetenv runs, because the pointer getenv
    // returns may be invalidated once the environment is changed. Its slot lines up with the
    // name's index.
    void SetUp() override {
        for (const char* name : touched) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Restores each saved value, or unsets the name if it was absent, undoing every setenv a test
    // made to these names whatever the test's outcome.
    void TearDown() override {
        for (std::size_t i = 0; i < touched.size(); ++i) {
            if (m_saved[i]) {
                ::setenv(touched[i], m_saved[i]->c_str(), 1);
            } else {
                ::unsetenv(touched[i]);
            }
        }
    }

    // The expected LANG entry is built from the same function the code under test uses, so the
    // tests pass whichever UTF-8 locale the machine has.
    static std::string lang() {
        return "LANG=" + std::string(TerminalEnvironment::utf8LocaleName());
    }

private:
    // One entry per name in touched, filled in SetUp; nullopt marks a variable that was unset.
    std::vector<std::optional<std::string>> m_saved;
};

// Pins the copied block's order as LOGNAME, USER, HOME after the three fixed entries. USER is
// expected twice, so dropping the repeated copy makes this test fail.
TEST_F(TerminalEnvironmentTest, CopiesTheIdentityVariablesInTableOrderWithUserTwice) {
    ::setenv("HOME", "/home/ada", 1);
    ::setenv("USER", "ada", 1);
    ::setenv("LOGNAME", "ada-login", 1);
    EXPECT_THAT(TerminalEnvironment::getEnvironmentVariables("xterm-256color", true),
                ElementsAre("TERM=xterm-256color", "COLORTERM=truecolor", lang(),
                            "LOGNAME=ada-login", "USER=ada", "USER=ada", "HOME=/home/ada"));
}

// Each case varies only the TERM argument and the true-colour switch. The host's TERM is set to
// dumb so that copying it instead of the argument would fail every case.
TEST_F(TerminalEnvironmentTest, FixedEntriesFollowTheArguments) {
    struct Case {
        const char* name;
        std::optional<std::string_view> termName;
        bool trueColor;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"absent name means xterm-256color",
         std::nullopt,
         true,
         {"TERM=xterm-256color", "COLORTERM=truecolor", lang()}},
        {"a name is taken as given", "vt100", true, {"TERM=vt100", "COLORTERM=truecolor", lang()}},
        {"an empty name stays empty", "", true, {"TERM=", "COLORTERM=truecolor", lang()}},
        {"no 24-bit colour, no COLORTERM", std::nullopt, false, {"TERM=xterm-256color", lang()}},
    };
    ::setenv("TERM", "dumb", 1); // the host's own terminal type never leaks through
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(TerminalEnvironment::getEnvironmentVariables(c.termName, c.trueColor),
                    ElementsAreArray(c.expected));
    }
}

// Values containing spaces, '=' and ';' pass through untouched. The host's LANG and "user" are
// left out, and the rest come out in the copy order rather than the order they were set.
TEST_F(TerminalEnvironmentTest, HostValuesAreMatchedExactlyAndCopiedUnchanged) {
    ::setenv("LANG", "fr_FR.ISO-8859-1", 1); // never copied: the child gets a UTF-8 locale
    ::setenv("user", "lower-case name", 1);  // not "USER"
    ::setenv("DISPLAY", ":0 = main; screen", 1);
    ::setenv("LC_TYPE", "UTF-8", 1);
    ::setenv("SSH_AUTH_SOCK", "/run/agent.sock", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_THAT(TerminalEnvironment::getEnvironmentVariables(std::nullopt, false),
                ElementsAre("TERM=xterm-256color", lang(), "DISPLAY=:0 = main; screen",
                            "LC_TYPE=UTF-8", "XDG_RUNTIME_DIR=/run/user/1000",
                            "SSH_AUTH_SOCK=/run/agent.sock"));
}

// With nothing set the result is only TERM, COLORTERM and LANG, which is 3 entries. HOME set
// afterwards appears in the next call, so nothing is cached between calls.
TEST_F(TerminalEnvironmentTest, EachCallReadsTheHostEnvironmentAfresh) {
    EXPECT_EQ(TerminalEnvironment::getEnvironmentVariables(std::nullopt, true).size(), 3u);
    ::setenv("HOME", "/home/grace", 1);
    EXPECT_EQ(TerminalEnvironment::getEnvironmentVariables(std::nullopt, true).back(),
              "HOME=/home/grace");
}

// Uses no fixture, since it reads no variables. It opens the reported name with newlocale to prove
// the system has it, and expects en_US.UTF-8 when that locale opens and C.UTF-8 otherwise.
TEST(TerminalEnvironment, LangNamesALocaleThisSystemHas) {
    const std::string name(TerminalEnvironment::utf8LocaleName());
    locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t(nullptr));
    EXPECT_NE(locale, locale_t(nullptr)) << name;
    if (locale != locale_t(nullptr)) {
        ::freelocale(locale);
    }
    locale_t english = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(nullptr));
    EXPECT_EQ(name, english != locale_t(nullptr) ? "en_US.UTF-8" : "C.UTF-8");
    if (english != locale_t(nullptr)) {
        ::freelocale(english);
    }
}

} // namespace
} // namespace veldatron
