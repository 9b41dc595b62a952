// The installer's address: how it is read (as a browser reads it), which addresses are accepted,
// and the file name the download gets.
#include "update/installer_download.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

UpdateSettings https_only() {
    UpdateSettings settings;
    settings.allowed_hosts = {"download.kavrelon.example", "kavrelon.example"};
    settings.allow_http = false;
    return settings;
}

TEST(WebUrl, NormalisesAsTheUrlStandardDoes) {
    struct Case {
        const char* input;
        const char* href;
    } cases[] = {
        {"https://download.kavrelon.example/a.deb", "https://download.kavrelon.example/a.deb"},
        {"  HTTPS://Download.KAVRELON.example:443/a.deb\n",
         "https://download.kavrelon.example/a.deb"},
        {"https://download.kavrelon.example:8443", "https://download.kavrelon.example:8443/"},
        {"https:\\\\h\\x\\..\\y/./z/%2e%2E/a b.deb?q=a b'#f g",
         "https://h/y/a%20b.deb?q=a%20b%27#f%20g"},
        {"https://h/dl/./v2/../na\xc3\xafve.deb", "https://h/dl/na%C3%AFve.deb"},
        {"https://h/a/..", "https://h/"},
        {"https://h/a/.", "https://h/a/"},
        {"https://user:pa:ss@h/a", "https://user:pa%3Ass@h/a"},
        {"https://h/\t\ra\nb", "https://h/ab"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://[0:0::1]:8443/", "https://[::1]:8443/"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
        {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
        {"https://b\xc3\xbc"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
        {"https://%6B%61vrelon.example/", "https://kavrelon.example/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(WebUrl, ParserDescriptions) {
    struct Case {
        const char* input;
        const char* description;
    } cases[] = {
        {"", "relative URL without a base"},
        {"download.kavrelon.example/a.deb", "relative URL without a base"},
        {"/a.deb", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://user@/a.deb", "empty host"},
        {"https://:443/a.deb", "empty host"},
        {"https://h:99999/", "invalid port number"},
        {"https://h:8x/", "invalid port number"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"https://1.2.3.4.5/", "invalid IPv4 address"},
        {"https://h.09/", "invalid IPv4 address"},
        {"https://[1::2::3]/", "invalid IPv6 address"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://a<b/", "invalid domain character"},
        {"https://a%20b/", "invalid domain character"},
        {"https://a\xe2\x80\x8e"
         "b.example/",
         "invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.input);
        ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error(), c.description) << c.input;
    }
}

TEST(ValidateInstallerUrl, AcceptsOnlyHttpsOnAnAllowedHost) {
    const char* accepted[] = {
        "https://download.kavrelon.example/kavrelon-desktop_0.3.0_amd64.deb",
        "https://DOWNLOAD.Kavrelon.Example/a.deb", // the parser lower-cases the host
        "https://download.kavrelon.example:8443/a.deb",
        "https://kavrelon.example/a.deb",
        "https://user:secret@kavrelon.example/a.deb?x=1#y",
    };
    for (const char* text : accepted) {
        auto url = validate_installer_url(text, https_only());
        EXPECT_TRUE(url) << text << ": " << url.error();
    }
    struct Refused {
        const char* text;
        const char* error;
    } refused[] = {
        {"http://download.kavrelon.example/a.deb", "installer URL must use https"},
        {"ftp://download.kavrelon.example/a.deb", "installer URL must use https"},
        {"file:///tmp/a.deb", "installer URL must use https"},
        {"https://evil.download.kavrelon.example/a.deb",
         "installer URL is not on an allowed Kavrel host"},
        {"https://download.kavrelon.example.evil/a.deb",
         "installer URL is not on an allowed Kavrel host"},
        {"https://notkavrelon.example/a.deb", "installer URL is not on an allowed Kavrel host"},
        {"https://kavrelon.example./a.deb", "installer URL is not on an allowed Kavrel host"},
        {"https://127.0.0.1/a.deb", "installer URL is not on an allowed Kavrel host"},
        {"https://kavrelon.example@evil.example/a.deb",
         "installer URL is not on an allowed Kavrel host"},
        {"", "invalid installer URL: relative URL without a base"},
        {"https://download.kavrelon.example:65536/a.deb",
         "invalid installer URL: invalid port number"},
    };
    for (const auto& c : refused) {
        auto url = validate_installer_url(c.text, https_only());
        ASSERT_FALSE(url) << c.text;
        EXPECT_EQ(url.error(), c.error) << c.text;
    }
}

TEST(ValidateInstallerUrl, PlainHttpOnlyWhereTheBuildAllowsIt) {
    UpdateSettings settings = https_only();
    settings.allow_http = true;
    EXPECT_TRUE(validate_installer_url("http://kavrelon.example/a.deb", settings));
    EXPECT_FALSE(validate_installer_url("ftp://kavrelon.example/a.deb", settings));
}

TEST(InstallerFileName, FromTheLastPathSegment) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/dl/kavrelon-desktop_0.3.0_amd64.deb", "kavrelon-desktop_0.3.0_amd64.deb"},
        {"https://h/dl/Setup%20v2.deb", "Setup_20v2.deb"},
        {"https://h/dl/Setup v2.deb", "Setup_20v2.deb"},
        {"https://h/dl/na\xc3\xafve.deb", "na_C3_AFve.deb"},
        {"https://h/dl/", "kavrel-desktop-installer.deb"},
        {"https://h", "kavrel-desktop-installer.deb"},
        {"https://h/dl/latest", "latest.deb"},
        {"https://h/dl/Kavrelon.AppImage?token=1#x", "Kavrelon.AppImage"},
        {"https://h/dl/app.msi", "app.msi"},
        {"https://h/dl/%2e%2e", "kavrel-desktop-installer.deb"},
        {"https://h/dl/..%2f..%2fetc", ".._2f.._2fetc"},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(installer_file_name(*url), c.name) << c.url;
    }
}

TEST(InstallerFileName, SanitisingKeepsOnlyPortableCharacters) {
    EXPECT_EQ(sanitize_file_name("na\xc3\xafve-1.0_x.deb"), "na_ve-1.0_x.deb");
    EXPECT_EQ(sanitize_file_name("\xf0\x9f\x93\xa6/a b\\c:d"), "__a_b_c_d");
    EXPECT_EQ(sanitize_file_name(""), "");
}

TEST(InstallerFileName, OnlyPackagesThisSystemInstalls) {
    EXPECT_TRUE(is_installable_package("kavrelon-desktop_0.3.0_amd64.deb"));
    EXPECT_TRUE(is_installable_package("Kavrelon.DEB"));
    // An AppImage would be saved as a private file that cannot run.
    EXPECT_FALSE(is_installable_package("Kavrelon-x86_64.AppImage"));
    EXPECT_FALSE(is_installable_package("setup.exe"));
    EXPECT_FALSE(is_installable_package("app.msi"));
    EXPECT_FALSE(is_installable_package("kavrelon.deb.sh"));
}

} // namespace
} // namespace kavrel
