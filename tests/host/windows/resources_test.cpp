// Checks the resources bound into the built host program: the installer, the update path and
// the tray rely on its manifest, icon groups and version block.

#include "host_program_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tarvo::host {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

// The sizes (pixels) and colour depths of an icon group, in resource order.
struct IconEntry {
    int size;
    int bitsPerPixel;
    // The gmock matcher compares entries with this operator.
    bool operator==(const IconEntry&) const = default;
};

#pragma pack(push, 2)
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// With the packing of 2 an entry takes 14 bytes, as in the resource: four single bytes, two words,
// a double word and a word. Default alignment would pad it to 16, and each entry after the first
// would be read from the wrong place.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

class WinHostResources : public testing::Test {
protected:
    void SetUp() override {
        // Loaded as data, the program's code does not run and its imports are not resolved, so no
        // host starts during the test.
        _module = LoadLibraryExW(kHostProgramPath, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(_module, nullptr) << "the host program cannot be read: error " << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and then there is no module to
        // free.
        if (_module != nullptr) {
            FreeLibrary(_module);
        }
    }

    // Returns a copy of the resource's bytes, which stays valid after the module is freed. A
    // missing resource gives an empty string, so the caller's comparison fails instead of a null
    // pointer being read.
    std::string Resource(LPCWSTR type, WORD id) const {
        HRSRC found = FindResourceW(_module, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const auto* data = static_cast<const char*>(LockResource(LoadResource(_module, found)));
        return std::string(data, SizeofResource(_module, found));
    }

    std::vector<IconEntry> IconGroup(WORD id) const {
        const std::string group = Resource(RT_GROUP_ICON, id);
        std::vector<IconEntry> entries;
        if (group.size() < sizeof(IconGroupHeader)) {
            return entries;
        }
        const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
        const auto* entry = reinterpret_cast<const IconGroupEntry*>(group.data() + sizeof(IconGroupHeader));
        for (WORD i = 0; i < header->count; ++i, ++entry) {
            // The width is stored in one byte, so 256 does not fit and is written as 0.
            entries.push_back({entry->width == 0 ? 256 : entry->width, entry->bitCount});
        }
        return entries;
    }

    HMODULE _module = nullptr;
};

// Builds the expected list. The matcher compares it in order, so the sizes must be given as they
// stand in the resource.
std::vector<IconEntry> TrueColour(std::initializer_list<int> sizes) {
    std::vector<IconEntry> entries;
    for (int size : sizes) {
        entries.push_back({size, 32});
    }
    return entries;
}

TEST_F(WinHostResources, ManifestRequestsAdministratorPerMonitorDpiAndWindows10) {
    // A program's own manifest has the resource id 1.
    const std::string manifest = Resource(RT_MANIFEST, 1);
    EXPECT_THAT(manifest, HasSubstr(R"(level="requireAdministrator")"));
    EXPECT_THAT(manifest, HasSubstr(R"(uiAccess="false")"));
    EXPECT_THAT(manifest, HasSubstr(">PerMonitorV2<"));
    EXPECT_THAT(manifest, HasSubstr("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
}

TEST_F(WinHostResources, IconGroupsHoldEverySizeInTrueColour) {
    EXPECT_THAT(IconGroup(101), ElementsAreArray(TrueColour({256, 128, 64, 48, 32, 24, 16})));
    // This group has 40 and 20 pixels in addition to the sizes of group 101.
    EXPECT_THAT(IconGroup(102), ElementsAreArray(TrueColour({256, 128, 64, 48, 40, 32, 24, 20, 16})));
}

TEST_F(WinHostResources, VersionBlockNamesTheProductAndItsBuild) {
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(kHostProgramPath, &unused);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(kHostProgramPath, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The pointer leads into `block`, which therefore has to stay alive while the values are read.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    // MAKELONG takes the low word first, so version 3.5 would be 0x00030005. The second half holds
    // the patch number above the build number.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(kVersionMinor, kVersionMajor));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(kBuildNumber, kVersionPatch));

    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        // 0409 is US English and 04B0 is code page 1200, Unicode. Strings stored under another
        // language are not found and come back empty, which fails the comparison.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
            return std::wstring();
        }
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductName"), L"Tarvo");
    EXPECT_EQ(text(L"FileDescription"), L"Tarvo");
    EXPECT_EQ(text(L"InternalName"), L"Tarvo");
    EXPECT_EQ(text(L"OriginalFilename"), L"tarvo.exe");
    EXPECT_EQ(text(L"ProductVersion"), kVersionText);
    EXPECT_EQ(text(L"FileVersion"), kVersionText);
}

}  // namespace
}  // namespace tarvo::host
