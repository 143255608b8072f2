/* Prints the version resource of each program named, as Windows reads it for
 * Explorer's Properties and its prompts (GetFileVersionInfo):
 *   FILE: ProductName=...|ProductVersion=...|FileVersion=...|FileDescription=...|CompanyName=...|LegalCopyright=...
 * and exits 1 when a file has none. Built with MinGW-w64 and run under Wine
 * by check_packages.sh. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const wchar_t *const keys[] = {L"ProductName", L"ProductVersion", L"FileVersion",
                                      L"FileDescription", L"CompanyName", L"LegalCopyright"};

int wmain(int argc, wchar_t **argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(argv[i], &ignored);
        void *data = size ? malloc(size) : NULL;
        if (!data || !GetFileVersionInfoW(argv[i], 0, size, data)) {
            wprintf(L"%ls: no version resource\n", argv[i]);
            free(data);
            status = 1;
            continue;
        }
        /* The first language and code page the resource lists. */
        struct {
            WORD language, codePage;
        } *translation = NULL;
        UINT length = 0;
        wchar_t block[64] = L"040904b0";
        if (VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void **)&translation, &length) && length >= 4)
            swprintf(block, 64, L"%04x%04x", translation->language, translation->codePage);
        wprintf(L"%ls:", argv[i]);
        for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k) {
            wchar_t query[128];
            wchar_t *value = NULL;
            UINT chars = 0;
            swprintf(query, 128, L"\\StringFileInfo\\%ls\\%ls", block, keys[k]);
            if (!VerQueryValueW(data, query, (void **)&value, &chars) || !value)
                value = L"";
            wprintf(L"%ls%ls=%ls", k ? L"|" : L" ", keys[k], value);
        }
        wprintf(L"\n");
        free(data);
    }
    return status;
}
