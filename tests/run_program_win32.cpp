// Starting a program on Windows, for the end-to-end tests.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fstream>
#include <iterator>

#include "run_program.h"

namespace {

// Quotes one argument so that the started program's runtime splits it back out unchanged:
// backslashes count only in front of a quote, where they are doubled and the quote escaped.
std::string as_argument(const std::string& argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');  // they stand in front of the closing quote
    return out + '"';
}

// Exit codes from here up are error statuses of the system: an exception or a Ctrl+C ended
// the process, it did not exit by itself.
constexpr DWORD first_error_status = 0xC0000000;

}  // namespace

// Under wine the tests run inside the emulator with the programs they start.
const std::vector<std::string>& emulator_prefix() {
    static const std::vector<std::string> none;
    return none;
}

program_result run_program(const std::vector<std::string>& command, const std::filesystem::path& folder) {
    char temp_folder[MAX_PATH + 1];
    char output_name[MAX_PATH + 1];
    if (::GetTempPathA(sizeof temp_folder, temp_folder) == 0 ||
        ::GetTempFileNameA(temp_folder, "out", 0, output_name) == 0) {
        return {};
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = ::CreateFileA(output_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE input = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    std::string application = std::filesystem::path(command.at(0)).make_preferred().string();
    std::string command_line = as_argument(application);
    for (std::size_t i = 1; i < command.size(); ++i) command_line += ' ' + as_argument(command[i]);
    const std::string current_folder = folder.string();

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    program_result result;
    if (output != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE &&
        ::CreateProcessA(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         current_folder.c_str(), &startup, &process)) {
        constexpr DWORD patience_ms = program_patience_seconds * 1000;
        if (::WaitForSingleObject(process.hProcess, patience_ms) == WAIT_TIMEOUT) {
            ::TerminateProcess(process.hProcess, first_error_status);
            ::WaitForSingleObject(process.hProcess, patience_ms);
            result.timed_out = true;
        }
        DWORD status = 0;
        if (::GetExitCodeProcess(process.hProcess, &status) && status < first_error_status) {
            result.exit_status = static_cast<int>(status);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);

    {
        std::ifstream printed(output_name, std::ios::binary);
        result.output.assign(std::istreambuf_iterator<char>(printed), {});
    }
    ::DeleteFileA(output_name);
    return result;
}
