// tarnwick.exe as a user and as a COM client meet it: started on the sample
// disk it shows the tree and the list on the screen; a client's creation
// request, with no instance running, starts it through the class entries
// that a user's start wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <vector>

#include <windows.h>

#include <commctrl.h>

#include "tests/automation_com/win_process.h"

namespace {

using namespace std::chrono_literals;
using wintest::buildPath;
using wintest::Process;

const wchar_t *const kCaption = L"Tarnwick By ";
const wchar_t *const kClsid = L"{9F315196-58AF-42E2-8BD9-81BD39B541C9}";

std::wstring quoted(const std::wstring &text) { return L"\"" + text + L"\""; }

std::wstring program() { return buildPath(L"app\\tarnwick.exe"); }

// The whole screen as 32-bit pixels, top row first.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  // Pixels of the rectangle (screen coordinates) that differ from its most
  // common colour, its background.
  int drawnPixels(RECT r) const {
    std::map<std::uint32_t, int> counts;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        ++counts[at(x, y)];
    int total = 0, most = 0;
    for (const auto &[colour, count] : counts) {
      total += count;
      most = std::max(most, count);
    }
    return total - most;
  }

  bool saveBmp(const std::wstring &path) const {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = -height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    const auto bytes = static_cast<DWORD>(pixels.size() * 4);
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + bytes;
    // GDI leaves the fourth byte 0, which viewers take for transparent.
    std::vector<std::uint32_t> opaque(pixels);
    for (std::uint32_t &pixel : opaque)
      pixel |= 0xFF000000u;
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char *>(&file), sizeof file);
    out.write(reinterpret_cast<const char *>(&info), sizeof info);
    out.write(reinterpret_cast<const char *>(opaque.data()), bytes);
    return static_cast<bool>(out);
  }
};

Screen captureScreen() {
  Screen shot;
  shot.width = GetSystemMetrics(SM_CXSCREEN);
  shot.height = GetSystemMetrics(SM_CYSCREEN);
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, shot.width, shot.height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(shot.height), shot.pixels.data(), &info,
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return shot;
}

// The inside of a control, in screen coordinates, without its border.
RECT inside(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  InflateRect(&r, -3, -3);
  return r;
}

TEST(Program, ShowsTheSampleDisksTreeAndListOnTheScreen) {
  Process tarnwick(quoted(program()) + L" --drive " +
                   quoted(L"0=" + buildPath(L"res\\sample-disk.img")));
  ASSERT_TRUE(tarnwick.started());
  HWND dialog = wintest::waitForWindow(tarnwick.id(), kCaption, 60s);
  ASSERT_NE(dialog, nullptr);
  HWND tree = FindWindowExW(dialog, nullptr, WC_TREEVIEWW, nullptr);
  HWND list = FindWindowExW(dialog, nullptr, WC_LISTVIEWW, nullptr);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(list, nullptr);
  // The root is selected at the start, so the list shows its files.
  ASSERT_TRUE(wintest::waitUntil(
      [&] {
        return SendMessageW(tree, TVM_GETCOUNT, 0, 0) > 0 &&
               SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0;
      },
      30s));
  // In front of any other window of the desktop, and painted: its thread
  // paints it while RedrawWindow waits, and then answers a message, after
  // which it hands its drawing to the screen as it waits for the next.
  SetForegroundWindow(dialog);
  BringWindowToTop(dialog);
  RedrawWindow(dialog, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_FALSE(GetUpdateRect(tree, nullptr, FALSE)) << "the tree is still to be painted";
  EXPECT_FALSE(GetUpdateRect(list, nullptr, FALSE)) << "the list is still to be painted";
  SendMessageW(dialog, WM_NULL, 0, 0);

  const Screen shot = captureScreen();
  ASSERT_TRUE(shot.saveBmp(buildPath(L"tests\\automation_com\\tarnwick-sample-disk.bmp")));
  // A blank control is one colour; names, sizes and icons are many pixels.
  EXPECT_GT(shot.drawnPixels(inside(tree)), 100);
  EXPECT_GT(shot.drawnPixels(inside(list)), 300);
}

// A path outside every ANSI code page, passed as Windows passes it: a UTF-16
// command line of CreateProcessW. The program reads the disk there.
TEST(Program, ReadsADrivePathOutsideTheCodePage) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + L"\x0414\x0438\x0441\x043a\x78c1\x76d8";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring disk = folder + L"\\disk.img";
  ASSERT_TRUE(CopyFileW(buildPath(L"res\\sample-disk.img").c_str(), disk.c_str(), FALSE));
  {
    Process tarnwick(quoted(program()) + L" --drive " + quoted(L"0=" + disk));
    ASSERT_TRUE(tarnwick.started());
    HWND dialog = wintest::waitForWindow(tarnwick.id(), kCaption, 60s);
    ASSERT_NE(dialog, nullptr);
    HWND tree = FindWindowExW(dialog, nullptr, WC_TREEVIEWW, nullptr);
    HWND list = FindWindowExW(dialog, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(wintest::waitUntil(
        [&] {
          return SendMessageW(tree, TVM_GETCOUNT, 0, 0) > 0 &&
                 SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0;
        },
        30s))
        << "the disk at the path was not read";
  }
  DeleteFileW(disk.c_str());
  RemoveDirectoryW(folder.c_str());
}

// Both programs say in their manifests that they take paths past MAX_PATH;
// the dialog's keeps the themed common controls.
TEST(Program, ManifestsAreLongPathAware) {
  struct Case {
    const wchar_t *program;
    bool themed;
  };
  for (const Case &c : {Case{L"app\\tarnwick.exe", true}, Case{L"cli\\tarnwick-cli.exe", false}}) {
    HMODULE module = LoadLibraryExW(buildPath(c.program).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char *bytes = static_cast<const char *>(LockResource(LoadResource(module, found)));
    const std::string manifest(bytes, SizeofResource(module, found));
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
        << manifest;
    EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos, c.themed);
    FreeLibrary(module);
  }
}

TEST(Program, ClientsRequestStartsTheProgramThroughTheUsersClassEntries) {
  // A user's start rewrites the class entries; the dialog runs meanwhile.
  {
    Process user(quoted(program()) + L" --drive " +
                 quoted(L"0=" + buildPath(L"res\\sample-disk.img")));
    ASSERT_TRUE(user.started());
    ASSERT_NE(wintest::waitForWindow(user.id(), kCaption, 60s), nullptr);
  }
  EXPECT_EQ(wintest::userValue(L"Software\\Classes\\Kelvo.Application\\CLSID"), kClsid);
  const std::wstring server =
      wintest::userValue(std::wstring(L"Software\\Classes\\CLSID\\") + kClsid + L"\\LocalServer32");
  EXPECT_EQ(CompareStringOrdinal(server.c_str(), -1, quoted(program()).c_str(), -1, TRUE),
            CSTR_EQUAL)
      << "LocalServer32 is " << std::string(server.begin(), server.end());
  ASSERT_EQ(wintest::findWindow(0, kCaption), nullptr) << "an instance still runs";

  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"TarnwickProgramTestRelease");
  ASSERT_NE(release, nullptr);
  Process client(quoted(buildPath(L"tests\\automation_com\\kelvo_com_client.exe")) +
                 L" Kelvo.Application TarnwickProgramTestRelease");
  ASSERT_TRUE(client.started());
  // COM started the program for the client, and its dialog runs.
  HWND started = wintest::waitForWindow(0, kCaption, 60s);
  EXPECT_NE(started, nullptr);
  SetEvent(release);
  EXPECT_EQ(client.waitForExit(60s), 0u);
  CloseHandle(release);
  if (started != nullptr)
    wintest::terminateOwner(started);
}

} // namespace
