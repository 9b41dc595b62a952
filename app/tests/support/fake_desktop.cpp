// The fake desktop: recording programs and a desktop database in temporary folders.
#include "support/fake_desktop.h"

namespace kavrel::test {

FakeDesktop::FakeDesktop(TempHome& home, std::optional<std::string> desktop) {
    home.set_env("PATH", bin().string());
    home.set_env("XDG_DATA_DIRS", share().string());
    home.set_env("XDG_CURRENT_DESKTOP", desktop);
    fs::create_directories(share() / "applications");
}

void FakeDesktop::program(const std::string& name, const std::string& then) {
    fs::path record = bin() / (name + ".args");
    // The record is written whole before the program goes on, so a caller that saw it end (or
    // saw it start and waits for the record) reads all of it.
    write_executable(bin() / name,
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         record.string() + ".tmp'\n/bin/mv '" + record.string() + ".tmp' '" +
                         record.string() + "'\n" + then + "\n");
}

std::optional<std::vector<std::string>> FakeDesktop::arguments(const std::string& name) const {
    fs::path record = bin() / (name + ".args");
    if (!fs::exists(record)) {
        return std::nullopt;
    }
    std::vector<std::string> args;
    std::string text = read_file(record);
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        args.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return args;
}

void FakeDesktop::entry(const std::string& id, const std::string& content,
                        std::optional<fs::path> folder) {
    write_file(folder.value_or(share() / "applications") / id, content);
}

void FakeDesktop::mime_cache(const std::map<std::string, std::vector<std::string>>& types) {
    std::string text = "[MIME Cache]\n";
    for (const auto& [type, ids] : types) {
        text += type + "=";
        for (const auto& id : ids) {
            text += id + ";";
        }
        text += "\n";
    }
    write_file(share() / "applications" / "mimeinfo.cache", text);
}

void FakeDesktop::gnome(const std::string& gnome_software) {
    program("gnome-software", gnome_software);
    program("file-roller");
    entry("org.gnome.FileRoller.desktop", "[Desktop Entry]\nName=Archive Manager\n"
                                          "TryExec=file-roller\nExec=file-roller %U\n"
                                          "Type=Application\n"
                                          "Categories=GTK;GNOME;Utility;Archiving;Compression;\n"
                                          "MimeType=application/vnd.debian.binary-package;"
                                          "application/x-deb;application/zip;\n");
    entry("gnome-software-local-file-packagekit.desktop",
          "[Desktop Entry]\nName=Software Install\nCategories=System;\n"
          "Exec=gnome-software --local-filename %f\nType=Application\nNoDisplay=true\n"
          "MimeType=application/x-rpm;application/x-deb;\n");
    mime_cache({{"application/vnd.debian.binary-package", {"org.gnome.FileRoller.desktop"}},
                {"application/x-deb",
                 {"gnome-software-local-file-packagekit.desktop", "org.gnome.FileRoller.desktop"}},
                {"application/zip", {"org.gnome.FileRoller.desktop"}}});
}

} // namespace kavrel::test
