// The one reader of a QNX4 source: a partition or a partition image.
#pragma once

#include "platform/win32.h"
#include "qnx4/dir_node.h"
#include "reader/extract_target.h"
#include "reader/progress_sink.h"
#include "reader/run_set.h"
#include "reader/run_sink.h"

#include <cstdint>
#include <vector>

class QNXReader {
public:
  QNXReader();
  ~QNXReader();
  QNXReader(const QNXReader &) = delete;
  QNXReader &operator=(const QNXReader &) = delete;

  // Block device.
  int openPartition(int drive, int slot);
  int openImage(const char *path);
  // An image (or whole disk) read from sector firstSector on: a filesystem
  // found inside it, whose block 1 is that sector.
  int openImageAt(const char *path, std::uint64_t firstSector);
  // Ends the open source after blocks blocks, as a partition ends inside
  // its disk: a window of a file read as a partition.
  void limitSource(std::int64_t blocks);
  void close();
  bool readBlock(void *buffer, std::int32_t block);
  bool readBlocks(void *buffer, std::int32_t first, std::int32_t count);
  static const char *lastErrorText();

  // Drive scan: types[4] gets the QNX type of each slot, or 0.
  static int scanDrive(int drive, int types[4]);

  // Directories.
  int readRoot(qnx4::DirNode *node);
  qnx4::DirNode *readDirectory(qnx4::DirNode *node);

  // How the last readDirectory ended, beyond its chain: a directory can load
  // with entries lost (a later extent could not be read), and a null chain
  // can mean blocks shared with another directory.
  enum class DirectoryLoad {
    Complete,
    Incomplete,  // a chain came back, but entries of a later extent are missing
    Failed,      // null: not a directory, a failed read, or damage
    Overlapping, // null: its runs overlap each other or runs the walk entered
    FreeBlocks,  // null: the bitmap marks blocks of its runs free (damage, not read)
    TooLarge,    // null: its runs hold more than kMaxDirectoryBlocks (damage, not read)
  };
  // No QNX 4 directory comes near this: 128 MiB, 2,097,152 entries. Past it
  // a directory is damage, refused before its blocks are read, so that a
  // sparse image cannot make one read take its whole size.
  static constexpr std::uint32_t kMaxDirectoryBlocks = 1u << 18;
  DirectoryLoad lastDirectoryLoad() const { return m_lastDirectory; }
  // FreeBlocks: the first block the bitmap marks free; TooLarge: the blocks
  // its runs came to when it was refused.
  std::uint64_t lastDirectoryFault() const { return m_lastDirectoryFault; }
  // While set, every directory read claims its runs and extent blocks here,
  // and one whose blocks were claimed before is not read (Overlapping): a
  // walk so enters each block once. Not owned; null ends it.
  void setWalkClaims(RunSet *claims) { m_pWalkClaims = claims; }

  // Extraction.
  int copyFile(qnx4::DirNode *node, HANDLE out, ProgressSink *sink);
  // The same copy for the command line: the same extent walk, checks and
  // codes, in large reads and gathered writes, with one progress report per
  // write. It writes exactly the file's size (nothing past it, nothing to
  // cut), so the target may be a stream, and leaves m_pSink alone.
  int extractFile(qnx4::DirNode *node, ExtractTarget &target, ProgressSink *sink);
  // The walk of extractFile alone, reading only the extent blocks: its code
  // for damage found in them, or the blocks a copy would take. A stream can
  // then refuse a damaged file before its first byte.
  int checkExtents(qnx4::DirNode *node);
  // The same walk handing every run to sink (a map of the file's blocks, for
  // reads at any offset); checkExtents' codes and result.
  int walkFileExtents(qnx4::DirNode *node, RunSink &sink);

  bool isOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }
  // Blocks the open source holds (a partial last block counts); -1 when it
  // does not tell its size, 0 while none is open.
  std::int64_t sourceBlocks() const { return m_nSourceBlocks; }

private:
  HANDLE ntOpen(const char *path, DWORD desiredAccess, DWORD shareMode,
                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                DWORD flagsAndAttributes, HANDLE templateFile);
  int ntRead(HANDLE handle, void *buffer, DWORD length, DWORD *bytesRead, LPOVERLAPPED overlapped,
             DWORD offsetLow, DWORD offsetHigh);
  qnx4::DirNode *readDirBlocks(std::uint32_t first, std::uint32_t count, qnx4::DirNode **tail);
  // readDirectory's work; may throw std::bad_alloc, holding nothing then.
  qnx4::DirNode *loadDirectory(qnx4::DirNode *node);
  // Claims a run for the directory being read and for the walk, if any.
  bool claimRun(RunSet &own, std::uint32_t first, std::uint32_t count);
  int copyBlocks(std::uint32_t first, std::uint32_t count, HANDLE out, std::uint32_t before,
                 std::uint32_t total);
  // The file's runs into sink, each checked against the source, the extent
  // blocks followed and checked; the blocks taken, or copyFile's code. Out
  // of memory is -3 with ERROR_NOT_ENOUGH_MEMORY.
  int walkExtents(const qnx4::InodeEntry &entry, std::uint32_t total, RunSink &sink);
  // walkExtents' work; may throw std::bad_alloc.
  int walkExtentsOf(const qnx4::InodeEntry &entry, std::uint32_t total, RunSink &sink);
  // A regular file's node; false with the last error set for anything else.
  static bool isCopyable(const qnx4::DirNode *node);
  class ChunkCopier;
  class BulkCopier;
  // Records m_nSourceBlocks for the source just opened.
  void learnSourceSize();
  // True when blocks first..first+count-1 can be read: numbered from 1, a
  // byte size that fits 32 bits, inside the source when its size is known.
  bool runFits(std::int64_t first, std::int64_t count) const;
  bool readRun(void *buffer, std::int64_t first, std::int64_t count, const char *operation);
  // The short-read line of a failed or refused read, into the debug pane.
  static void reportShortRead(const char *operation, std::uint64_t got, std::uint64_t length);
  // Long names: each node of chain (the children of dir) whose link names a
  // long-name record gets the record's name; a damaged record leaves the
  // 48-byte form and a line on the debug pane, as does a record for every
  // entry naming it after the first (a record is one entry's: so no name is
  // held more often than the image holds records). Records that lie close
  // together in one run of the file come in one read.
  void resolveLongNames(const qnx4::DirNode *dir, qnx4::DirNode *chain);
  void learnLongNameFile(const qnx4::DirNode *dir, const qnx4::DirNode *chain);
  // The run of /.longfilenames that holds block, or null.
  const qnx4::Extent *longNameRunOf(std::uint32_t block) const;
  // A damaged record: node keeps its 48-byte form, and the pane says why.
  static void keepShortName(const qnx4::DirNode &node, const char *why);
  // A record named by more entries than first: the pane says so once.
  static void noteSharedRecord(std::uint32_t block, const qnx4::DirNode &first);
  bool findInRoot(const qnx4::InodeEntry &root, qnx4::InodeEntry &file,
                  const char *name = ".longfilenames");
  // /.bitmap's runs in file order, learnt at the first directory read of a
  // source (none when it cannot be found: nothing is checked then).
  void learnBitmap();
  // False, with the first free one, when the bitmap marks any of blocks
  // first..first+count-1 free; true when they are all in use or the bitmap
  // cannot tell.
  bool markedInUse(std::uint32_t first, std::uint32_t count, std::uint32_t &firstFree);
  // Calls visit with each run of entry, in file order, until it returns
  // false or the extent walk ends.
  template <typename Visit> void forEachRun(const qnx4::InodeEntry &entry, Visit visit);
  void forgetLongNameFile();

  static constexpr std::int64_t kUnknownSourceBlocks = -1;

  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
  HMODULE m_hNtdll = nullptr;
  PFN_NtOpenFile m_pfnNtOpenFile = nullptr;
  PFN_NtReadFile m_pfnNtReadFile = nullptr;
  PFN_RtlNtStatusToDosError m_pfnRtlNtStatusToDosError = nullptr;
  PFN_RtlInitUnicodeString m_pfnRtlInitUnicodeString = nullptr;
  ProgressSink *m_pSink = nullptr;
  // Blocks the open source holds (a partial last block counts); bounds every
  // run and chain read from it. 0 while none is open, kUnknownSourceBlocks
  // when the source does not tell its size.
  std::int64_t m_nSourceBlocks = 0;
  // Sectors of the file ahead of block 1.
  std::int64_t m_nBaseSectors = 0;
  DirectoryLoad m_lastDirectory = DirectoryLoad::Failed;
  std::uint64_t m_lastDirectoryFault = 0;
  // Whether the last readDirBlocks failed to read (not merely found no entry).
  bool m_bRunFailed = false;
  RunSet *m_pWalkClaims = nullptr;
  // The runs of /.longfilenames, sorted, learnt at the first long name of a
  // source; a record outside them is damage.
  std::vector<qnx4::Extent> m_longNameRuns;
  bool m_bLongNameFileKnown = false;
  std::vector<qnx4::Extent> m_bitmapRuns;
  bool m_bBitmapKnown = false;
  // The bitmap block read last (its number in the file, or UINT32_MAX).
  std::uint32_t m_bitmapCached = UINT32_MAX;
  std::uint8_t m_bitmapBlock[qnx4::kBlockSize]{};
};

bool isQnxPartitionType(int type);

// Moves a file's pointer; the new position, or -1.
LONGLONG seekFile(HANDLE file, LONG low, LONG high, DWORD method);
