// Stands in for "wmic" beside the Windows platform test program (a program's own folder
// is searched before the system folder): writes the file named by FAKE_WMIC_OUTPUT to
// its standard output, after reading its standard input to the end when
// FAKE_WMIC_READS_INPUT is set, as Windows' wmic does, and exits with FAKE_WMIC_EXIT.
// Also serves as "a running executable" for the file replacement tests.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring variable(const wchar_t *name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void readInputToTheEnd()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
}

void copyToOutput(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0, written = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        WriteFile(output, buffer, got, &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main()
{
    if (!variable(L"FAKE_WMIC_READS_INPUT").empty())
        readInputToTheEnd();
    const std::wstring output = variable(L"FAKE_WMIC_OUTPUT");
    if (!output.empty())
        copyToOutput(output);
    const std::wstring exitCode = variable(L"FAKE_WMIC_EXIT");
    return exitCode.empty() ? 0 : std::wcstol(exitCode.c_str(), nullptr, 10);
}
