// da-shell: the engine's property interface by hand. Reads one command per
// line from standard input and prints each answer on standard output:
//
//   get NAME              read a property (a name or a number)
//   set NAME VALUE        write it; VALUE is a number (0x for hexadecimal)
//                         or a property name, a folder path (or 0) for find_dir and
//                         a text for file_delete and file_rename
//   push [NAME]           save a property on the section stack (a mark without NAME)
//   pop [NAME]            restore it (everything down to the mark without NAME)
//   startup FLAGS         start the engine's disk layer (DaStartup)
//   cleanup               clean it up (DaCleanup)
//
// Empty lines and lines starting with '#' are skipped. Every answer that
// leaves an error says so (" error N"). The engine's banners go to standard
// error. It takes no arguments but --help.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "da_api/da_property.h"
#include "da_api/da_startup.h"
#include "da_api/da_tokens.h"
#include "file/unix/os_files.h"
#include "tools/support/command_line.h"
#include "tools/support/describe_error.h"

namespace {

// Properties whose value is the address of an object or a text that this
// tool cannot make from a line.
bool TakesAnAddress(da_property property) {
    for (const da_property p :
         {DAP_OPEN_ARCHIVE, DAP_OPEN_REMOTE, DAP_COMPUTER_REMOTE, DAP_STRID, DAP_STRID_COMPUTER,
          DAP_STRID_DISK, DAP_STRID_PARTITION, DAP_ARCHIVE_PIT_UUID, DAP_HOLDER, DAP_VOL_UNSUP_PS,
          DAP_BACKUP_COMMIT, DAP_BACKUP_PRELOCK, DAP_BACKUP_PARAMS, DAP_MERGE_SET_PATH,
          DAP_SPLIT_ADD_PATH, DAP_SPLIT_DEL_PATH}) {
        if (p == property)
            return true;
    }
    return false;
}

bool ParseNumber(const std::string& text, std::uint64_t& value) {
    if (text.empty())
        return false;
    std::size_t used = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

// A property by name or number.
bool ParseProperty(const std::string& text, da_property& property) {
    std::uint64_t value = 0;
    if (ParseNumber(text, value)) {
        if (value > 0xFFFFFFFF)
            return false;
        property = static_cast<da_property>(value);
        return true;
    }
    const da_token* table = DaGetPropTokens();
    for (const da_token* row = table; row->name != nullptr; ++row) {
        if (text == row->name) {
            property = static_cast<da_property>(row->value);
            return true;
        }
    }
    return false;
}

std::string NameOf(da_property property) {
    const char* name = DaGetTokenText(DaGetPropTokens(), property);
    return name != nullptr ? name : std::to_string(static_cast<unsigned>(property));
}

void PrintError() {
    if (const da_value error = DaGetProperty(DAP_ERROR))
        std::cout << " error " << error;
    std::cout << '\n';
}

std::u16string Widen(const std::string& text) {
    std::u16string wide;
    for (const unsigned char c : text)
        wide += static_cast<char16_t>(c);
    return wide;
}

// A heap copy of a text, as the name properties take it over.
da_value NameBuffer(const std::string& text) {
    const std::u16string wide = Widen(text);
    auto* buffer = new char16_t[wide.size() + 1];
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, buffer);
    return reinterpret_cast<std::uintptr_t>(buffer);
}

void Write(da_property property, const std::string& value_text) {
    std::uint64_t value = 0;
    std::unique_ptr<rio_dir> folder;
    if (property == DAP_FIND_DIR && value_text == "0") {
        value = 0;  // no folder
    } else if (property == DAP_FIND_DIR) {
        folder.reset(OSFiles()->OpenDir(Widen(value_text).c_str()));
        if (folder == nullptr) {
            std::cout << "? cannot open the folder " << value_text << ": "
                      << tools::DescribeError(OSFiles()->GetError()) << '\n';
            return;
        }
        value = DaProcessor::DirValue(folder.get());
    } else if (property == DAP_FILE_DELETE || property == DAP_FILE_RENAME) {
        value = NameBuffer(value_text);
    } else if (TakesAnAddress(property)) {
        std::cout << "? " << NameOf(property) << " takes an address\n";
        return;
    } else if (da_property named; !ParseNumber(value_text, value)) {
        if (!ParseProperty(value_text, named)) {
            std::cout << "? not a value: " << value_text << '\n';
            return;
        }
        value = named;
    }
    const da_value result = DaSetProperty(property, value);
    std::cout << NameOf(property) << " := " << value_text << " -> " << result;
    PrintError();
}

void Run(const std::string& line) {
    std::istringstream in(line);
    std::string command, name, value;
    in >> command >> name;
    std::getline(in >> std::ws, value);
    da_property property = DAP_UNKNOWN;
    if (command == "get" && ParseProperty(name, property) && value.empty()) {
        const da_value read = DaGetProperty(property);
        std::cout << NameOf(property) << " = " << read;
        PrintError();
    } else if (command == "set" && ParseProperty(name, property) && !value.empty()) {
        Write(property, value);
    } else if ((command == "push" || command == "pop") && value.empty()) {
        if (name.empty())
            name = "stack_mark";
        if (!ParseProperty(name, property)) {
            std::cout << "? not a property: " << name << '\n';
            return;
        }
        const da_value result = DaSetProperty(command == "push" ? DAP_PUSH : DAP_POP, property);
        std::cout << command << ' ' << NameOf(property) << " -> " << result;
        PrintError();
    } else if (command == "startup" && value.empty()) {
        std::uint64_t flags = 0;
        if (!ParseNumber(name, flags) || flags > 0xFFFFFFFF) {
            std::cout << "? not a number: " << name << '\n';
            return;
        }
        DaStartup(static_cast<unsigned>(flags));
        std::cout << "started " << (DaIsStarted() ? "yes" : "no") << '\n';
    } else if (command == "cleanup" && name.empty()) {
        DaCleanup();
        std::cout << "cleaned up\n";
    } else {
        std::cout << "? " << line << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    const tools::tool_usage usage = {
        .name = "da-shell",
        .description =
            "Reads property commands from standard input, one a line, and prints the "
            "engine's answers: get NAME; set NAME VALUE; push [NAME]; pop [NAME]; "
            "startup FLAGS; cleanup. Lines starting with '#' are skipped; an answer "
            "that leaves an error says \" error N\".",
    };
    if (const int status = tools::ParseCommandLine(usage, argc, argv); status >= 0) {
        return status;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        Run(line.substr(first));
        std::cout.flush();
    }
    return 0;
}
