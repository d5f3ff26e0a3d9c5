// BadBlockMgr: the base of every bad-block scheme and the only view the NAND algorithm has of
// the scheme in force. It keeps the device geometry, the required-good-block area, the host
// interface and one bad-block list per socket; it defines the 39 virtual operations through
// which the algorithm asks where each image block goes and which page data to write, with a
// default for each; and it holds the scheme registry (unique number -> scheme constructor).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "include/FlashAlg64.h"
#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"
#include "include/Sockets.h"

// Codes of a bad-block mark descriptor: entry k describes spare-area word k of a page.
enum BB_MARK_CODE_E : u16 {
    BBMARK_SKIP = 0,         // word not part of the mark
    BBMARK_WORD_ANY = 1,     // whole word; the page is good if any ANY position reads erased
    BBMARK_WORD_ALL = 2,     // whole word must read erased
    BBMARK_LOBYTE_ANY = 3,   // low byte (second byte of a 16-bit word)
    BBMARK_LOBYTE_ALL = 4,
    BBMARK_HIBYTE_ANY = 5,   // high byte (first byte)
    BBMARK_HIBYTE_ALL = 6,
    BBMARK_END = 15,         // ends the descriptor
};

// One descriptor entry; a descriptor is an array of them ended by BBMARK_END.
typedef u16 BBMarkDescriptor;

// How the algorithm finds the bad blocks at power-up (answer of BB_QueryStyle).
enum BBMARK_STYLE_E : int {
    BBMARK_DEFAULT = 0,    // the algorithm reads the factory marks itself
    BBMARK_PAGECHECK = 1,  // the scheme names mark pages with expected values and masks
    BBMARK_TABLE = 2,      // the scheme names table pages it wrote earlier and decodes them
};

class BadBlockMgr {
public:
    // What the algorithm hands to Construct, in this order.
    struct BB_SCHEME_PARAMS {
        u32 dev_blocks;
        u32 img_blocks;
        u32 pages_per_blk;
        u32 blk_bad_max;
        u32 page_size;  // main-area words per page
        u32 spare_sz;   // spare-area words per page
        FlashProgAPI* flash_api;
        u8 data_width;  // bits
        u32 die_avail_start;
        u32 die_img_start;
        u32 die_avail_end;
        u32 die_img_end;
        u32 dev_avail_size;
    };

    // How a page request is answered.
    enum DATA_MODE_E : int {
        DATA_MODE_GANG = 0,     // one buffer for all sockets (all four pointers set to it)
        DATA_MODE_PER_DUT = 1,  // one buffer per socket; NULL = socket does not program the page
    };

    // Tag of the placement allocator (not inspected).
    enum ALIGNED_BUF_E : int { ALIGNED_BUF_POOL = 1 };

    // Question put to a scheme file's query function.
    enum BB_SUPPORT_QUERY_E : int {
        BB_SUPPORT_QUERY_NAME = 0,         // display name (const char*)
        BB_SUPPORT_QUERY_UNIQUE_ID = 1,    // unique ID, as a number in the pointer
        BB_SUPPORT_QUERY_FILE_NAME = 2,    // source file name (const char*)
        BB_SUPPORT_QUERY_CONSTRUCTOR = 3,  // static Construct(BB_SCHEME_PARAMS*)
    };

    // One entry of a per-socket bad-block list.
    struct BadBlkTable {
        u32 blk_num;   // bad device block
        u32 repl_blk;  // free for the scheme (replacement block); 0 when the lists are cleared
    };

    typedef bool (*BBSchemeQuery)(BB_SUPPORT_QUERY_E query, void** answer);
    typedef BadBlockMgr* (*BBSchemeCtor)(BB_SCHEME_PARAMS* params);

    static constexpr int kMaxBBSchemes = 256;

    BadBlockMgr(u32 dev_blocks, u32 img_blocks, u32 pages_per_blk, u32 blk_bad_max, u32 page_size, u32 spare_sz,
                FlashProgAPI* api, u8 data_width, u32 die_avail_start, u32 die_img_start, u32 die_avail_end,
                u32 die_img_end, u32 dev_avail_size, u32 bbmark_offset);
    // The same with the construction record's fields in order. Schemes inherit this form
    // (`using Base::Base;`) or define it when they have a constructor body of their own.
    BadBlockMgr(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    BadBlockMgr(const BadBlockMgr&) = delete;
    BadBlockMgr& operator=(const BadBlockMgr&) = delete;

    // ---- The virtual interface, in slot order (1..39).
    // 1: reads the common settings and allocates the lists.
    virtual int Initialize();
    // 2: dev[0..3] = device block of image block blk on each socket.
    virtual int BlockNumTranslate(u32 blk, u32* dev) = 0;
    // 3: image blocks that program, blank check and erase walk.
    virtual u32 NumBlocksProgGet() = 0;
    // 4: image blocks that read and verify walk.
    virtual u32 NumBlocksReadGet() = 0;
    // 5: words written (and compared) per page.
    virtual u32 NumWordsProgPerPageGet(u32 blk, u32 page);
    // 6: words read back per page.
    virtual u32 NumWordsReadPerPageGet(u32 blk, u32 page);
    // 7: page data for program, verify and blank check; buf has four entries.
    virtual int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info);
    // 8: where read data of a page goes.
    virtual int PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info);
    // 9: device block blk is bad on the sockets of socketMask; nonzero = failure.
    virtual int ReportBadBlock(u16 socketMask, u32 blk);
    // 10: the algorithm's whole per-block array (bit s = bad on socket s).
    virtual int ReportBackBadBlock(u8* badBlockInfo);
    // 11: clears the lists before a new bad-block run.
    virtual void NewDevicesNotify();
    // 12: checks the sockets' bad blocks; 1 when a rejected socket was the last one.
    virtual int BadBlocksReadNotify();
    // 13: after Initialize and at each Read.
    virtual void NewImageDataNotify();
    // 14: spare word of the factory mark the algorithm is to use; 0 = its own.
    virtual u32 GetBadBlockMarkOffset();
    // 15: posts each socket's list to the event log.
    virtual int PostBadBlockInfo();
    // 16: blocks to be marked bad; 2 = nothing to mark.
    virtual int GetBlocksToMarkBad(int* counts, u32** lists, u8* pageData, int* pages);
    // 17: at power-down.
    virtual void CleanUpGetBlocksToMarkBad(int* counts, u32** lists);
    // 18, 19: bad blocks filled with zeros (erased first).
    virtual int FillBadBlocksWithZeros();
    virtual int EraseBadBlockBeforeFillWithZeros();
    // 20, 21: the scheme's own mark descriptor.
    virtual int HasSpecialBBmark();
    virtual BBMarkDescriptor* GetSpecialBBmark();
    // 22, 23: blocks programmed and verified before the image.
    virtual u32 GetNumBlocksPreProg();
    virtual int GetPreProgBlock(u32 n, u32* dev);
    // 24: skip translation helper for schemes.
    virtual int BlockNumTranslate_Skip(u32 blk, u32* dev, u32 start);
    // 25: changes the byte order of 16- or 32-bit items (count in bytes).
    virtual int BBMgr_SwapEndian(u8* src, u32 count, u8* dst, u8 width);
    // 26: blank checks need the scheme's disturb handling.
    virtual int BBMDisturbBlankCheck();
    // 27: page data read back as 16-bit items (one per bus cycle) -> the device's byte stream.
    virtual int BBTable_Flexmemcpy(u8* dst, const u16* src, u32 count, u8 width);
    // 28..36: scheme-driven bad-block detection.
    virtual int BB_QueryStyle();
    virtual int BB_InitialHandleBBMark();
    virtual int BB_MarkQueryPage(int n, int blk, int& page, u16* expect, u16* mask);
    virtual int BB_MarkAnalyzePageResult(int n, int blk, u16* data);
    virtual int BB_MarkGetNumPages(int blk);
    virtual int BB_TableQueryPage(int n, int& blk, int& page);
    virtual int BB_TableAnalyzeResult(int n, u16** data);
    virtual int BB_TableGetNumPages();
    virtual int BB_GetBadBlockInfo(u8* badBlockInfo);
    // 37: no caller.
    virtual int GetPIValue(u32* value, u32 n);
    // 38: nonzero = the block is written with the device's on-chip ECC.
    virtual int QueryExpOnChipECCState(int blk);
    // 39: releases the lists.
    virtual ~BadBlockMgr();

    // ---- Helpers for schemes
    // Mandatory setting: error 553 "Missing parameter: <key>" with the caller's line and file
    // when the host does not know the key. Answers whether it was found.
    bool SFValueGetPrivate(const char* key, u32* value, u16 line, const char* file);
    // 5 - n: with socket index + 1, the socket number shown in messages (index 0 shows as 4).
    static u32 SocketNumChange(u32 n) { return 5 - n; }
    // Checks the user-data image size (job parameter 18) against the room; answers the size.
    u32 UserDataSizeCheck(u32 maxBytes);
    // The user-data image size in bytes (job parameter 18, decimal text); false when the host
    // gives none or no number.
    static bool ImageSizeGet(FlashProgAPI* api, u32* bytes);
    // Destroys the object and returns its buffer-pool block.
    void DeleteObj();

    // ---- What a scheme's layout needs of the host's image (not in the virtual interface; the
    // algorithm checks both at power-up, before any operation touches a device).
    // The image blocks first..last that the scheme writes with data of its own (tables, maps,
    // copies): the host walks only the blocks its image covers, so the image must reach block
    // last. Empty (first > last) when the layout needs none.
    struct ImageBlockSpan {
        u32 first;
        u32 last;
        bool empty() const { return first > last; }
    };
    ImageBlockSpan LayoutImageBlocks() const { return m_layout_blocks; }
    // Whether the scheme reads page `page` of image block blk although the block lies at or
    // beyond NumBlocksProgGet(): such a page is the scheme's data, not data left behind.
    bool ReadsImagePageOutside(u32 blk, u32 page) const
    {
        return blk == m_outside_pages.block && page >= m_outside_pages.first &&
               page - m_outside_pages.first < m_outside_pages.count;
    }
    // The image blocks first..last whose place on the devices the scheme's own data takes (a
    // table written where the image has a block): their image data reaches no device, so an image
    // that holds data there (a byte other than 0xFF) is refused. Empty when the layout takes none.
    ImageBlockSpan ReplacedImageBlocks() const { return m_replaced_blocks; }
    // Whether the scheme has read image block blk as input of its own (a table it reads and may
    // leave unprogrammed, ImageBytesReadAsInput): the data there is not left behind.
    bool ReadsImageBlockAsInput(u32 blk) const
    {
        if (m_input_blocks != nullptr)
            for (const ImageBlockSpan& r : *m_input_blocks)
                if (blk >= r.first && blk <= r.last)
                    return true;
        return false;
    }
    // Whether image block blk, inside NumBlocksProgGet(), goes to no device at program: its pages
    // are given as NULL to every socket, so an image that holds data there is refused.
    virtual bool LeavesImageBlockOut(u32 /*blk*/) const { return false; }
    // Bytes byteFirst..byteFirst + byteCount - 1 (page bytes: the main area, then the spare area;
    // kWholePage: every byte) of pages first..first + count - 1 of image block `block` that the
    // scheme writes with data of its own instead of the image's: the image's data there would be
    // lost, so it must hold only 0xFF there.
    static constexpr u32 kWholePage = 0xFFFFFFFFu;
    struct ImagePages {
        u32 block;
        u32 first;
        u32 count;
        u32 byteFirst = 0;
        u32 byteCount = kWholePage;
        bool wholePage() const { return byteFirst == 0 && byteCount == kWholePage; }
    };
    // The ranges named: the whole pages of ImagePagesReplacedSet, then the scheme's byte ranges.
    u32 ReplacedImagePagesCount() const { return (m_replaced_pages.count != 0 ? 1 : 0) + m_replaced_bytes_cnt; }
    // Range i (below ReplacedImagePagesCount(); else one of no pages).
    ImagePages ReplacedImagePages(u32 i = 0) const
    {
        if (m_replaced_pages.count != 0) {
            if (i == 0)
                return {m_replaced_pages.block, m_replaced_pages.first, m_replaced_pages.count};
            --i;
        }
        return i < m_replaced_bytes_cnt ? m_replaced_bytes[i] : ImagePages{0, 0, 0};
    }
    // A scheme for reads only: the host's image is the read-out's place, not data to program, so
    // the power-up checks leave it alone (program's own check still refuses what it cannot hold).
    bool ImageIsReadOut() const { return m_image_read_out; }

    // Returns the block if a constructor leaves by an error.
    static void operator delete(void* p, ALIGNED_BUF_E tag);
    // The ordinary delete also returns the block; the algorithm uses DeleteObj.
    static void operator delete(void* p);

    // ---- Registry
    static int AddBBScheme(BBSchemeQuery query);
    // Prints the registry to the debug output; answers the number of entries.
    static int GetAllBBSchemes();
    // Selects the scheme by the setting (settingName, or "Bad block handling type" when NULL)
    // and builds it.
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params, const char* settingName);
    static bool GetBBSchemeCallBack(int id, BBSchemeQuery* found);
    static bool BBSchemeGetName(BBSchemeQuery query, const char** name);
    static bool BBSchemeContruct(BBSchemeQuery query, BB_SCHEME_PARAMS* params, BadBlockMgr** scheme);
    // The body of a scheme file's query function: stores the answer to query 0..3 from the
    // file's statics and answers true; false (answer untouched) for any other query.
    static bool BBSchemeQueryAnswer(BB_SUPPORT_QUERY_E query, void** answer, const char* name, u32 uniqueId,
                                    const char* fileName, BBSchemeCtor ctor);

    // Registered query functions in registration order, and their number.
    static BBSchemeQuery BBQ_Ptrs[kMaxBBSchemes];
    static int iNumBBQEntries;

    static const char* const ErrMsgQueryBBScheme;
    static const char* const ErrMsgConBBScheme;

    // Setting keys.
    static const char* const m_spec_func_BB_type;
    static const char* const m_spec_func_spare_area_type;
    static const char* const m_spec_func_needed_good_blk_start;
    static const char* const m_spec_func_needed_good_blk_size;
    static const char* const m_spec_func_RBA_start;
    static const char* const m_spec_func_RBA_size;
    static const char* const m_spec_func_UBA_start;

    // The error text of every scheme buffer the host or the heap cannot give.
    static constexpr const char* kNoMemoryText = "No Enough memory allocated\n";
    // Host memory (MemAlloc) of `bytes`; NULL after error 553 kNoMemoryText with the caller's line
    // and file when the host has none or the size does not fit the host's 32 bits.
    static void* HostMemGet(FlashProgAPI* api, u64 bytes, u16 line, const char* file);

protected:
    // A buffer-pool block, or NULL (pool exhausted without a host).
    static void* PoolBlockGet(size_t size);

    // Builds a T in the buffer pool from the construction record. NULL when the pool is
    // exhausted (without a host); the block goes back if the constructor raises an error.
    template <class T>
    static BadBlockMgr* ConstructInPool(const BB_SCHEME_PARAMS* p, u32 bbmarkOffset);

    // The skip translation of one socket: the (blk - start)-th block at or after start that the
    // socket's list does not name (blocks below start keep their number). May exceed 32 bits.
    u64 SkipTranslateSocket(int s, u32 blk, u32 start) const;
    // dev[s] = SkipTranslateSocket(s, blk, start) on every socket (0xFFFFFFFF beyond 32 bits);
    // answers whether any socket's block lies past the device.
    bool SkipTranslateSockets(u32 blk, u32* dev, u32 start) const;

    // Where page `page` of image block blk lies in the host's window, or NULL: blk must be below
    // `blocks`, page below the pages per block, and the page inside the image and wholly inside
    // [BufStart, BufLast] at its image offset (formed in 64 bits).
    u8* ImagePageAddress(u32 blk, u32 page, const ImagePageInfo& info, u32 blocks) const;

    // "Skip Bad Blocks" translation of all four sockets into dev[0..3]: a result past the device
    // raises error 40 (no text) with the caller's line and file on every socket, taking part in
    // the run or not (answer 1).
    int SkipTranslate(u32 blk, u32* dev, u32 start, u16 line, const char* file);

    // The image blocks "Skip Bad Blocks" programs: min(image blocks, device blocks - maximum bad
    // blocks), unsigned.
    u32 SkipBlocksProg() const
    {
        const u32 room = m_dev_blocks - m_blk_bad_max;
        return m_img_blocks < room ? m_img_blocks : room;
    }

    // The image blocks the layout writes with the scheme's own data (LayoutImageBlocks).
    void LayoutImageBlocksSet(u32 first, u32 last) { m_layout_blocks = {first, last}; }
    // The image blocks whose place the scheme's own data takes (ReplacedImageBlocks).
    void ReplacedImageBlocksSet(u32 first, u32 last) { m_replaced_blocks = {first, last}; }
    // Pages first..first + count - 1 of image block blk, which the scheme reads from outside its
    // range (ReadsImagePageOutside); count 0 names none.
    void ImagePagesOutsideSet(u32 blk, u32 first, u32 count) { m_outside_pages = {blk, first, count}; }
    // Pages first..first + count - 1 of image block blk, which the scheme replaces by pages of its
    // own (ReplacedImagePages).
    void ImagePagesReplacedSet(u32 blk, u32 first, u32 count) { m_replaced_pages = {blk, first, count}; }
    // Byte ranges of image pages that the scheme writes with data of its own while the pages'
    // other bytes stay the image's (ReplacedImagePages): `count` ranges at `ranges`, which the
    // scheme keeps for its lifetime.
    void ImagePageBytesReplacedSet(const ImagePages* ranges, u32 count)
    {
        m_replaced_bytes = ranges;
        m_replaced_bytes_cnt = ranges != nullptr ? count : 0;
    }
    // The scheme is for reads only (ImageIsReadOut).
    void ImageIsReadOutSet() { m_image_read_out = true; }
    // Image bytes offset..offset + bytes - 1 (host image offsets) read as the scheme's input
    // (ReadsImageBlockAsInput); the blocks holding them are kept until the next Initialize.
    void ImageBytesReadAsInput(u64 offset, u64 bytes);

    // HostMemGet on this scheme's host.
    void* HostMemGet(u32 bytes, u16 line, const char* file) { return HostMemGet(m_flash_api, bytes, line, file); }

    // Entries of socket index s's list that hold blocks (the count, bounded by the list's size).
    u32 ListedCount(int s) const { return m_bad_blk_cnt[s] < m_bad_blk_entries ? m_bad_blk_cnt[s] : m_bad_blk_entries; }

    // Takes socket index s out of the run for its bad blocks: text goes to the event log and the
    // socket is failed for READ at address 0. Answers 1 when no socket is left, else 0.
    int RejectSocket(int s, const char* text);

    // Posts a text in event-log lines of at most 85 characters, cut after a comma.
    void MgrLogMsg(const char* text, int size);

    u32 m_dev_blocks;
    u32 m_img_blocks;
    u32 m_die_avail_start;
    u32 m_die_img_start;
    u32 m_dev_avail_size;
    u32 m_die_avail_end;
    u32 m_die_img_end;
    u32 m_pages_per_blk;
    u32 m_page_size;
    u32 m_mainarea_sz;
    u32 m_spare_sz;
    u32 m_fullpage_sz;
    u32 m_mainarea_sz_bytes;
    u32 m_spare_sz_bytes;
    u32 m_fullpage_sz_bytes;
    u32 m_page_sz_bytes;
    u32 m_dev_word_size;
    u32 m_data_width;
    u32 m_prog_spare_area;
    u32 m_blk_bad_max;
    u32 m_needed_good_blk_start;
    u32 m_needed_good_blk_size;
    bool m_initialized;
    FlashProgAPI* m_flash_api;
    BadBlkTable* m_bad_blk_table[kNumSockets];
    u32 m_bad_blk_cnt[kNumSockets];
    u32 m_bad_blk_found[kNumSockets];
    u32 m_bbmark_offset;
    u32 m_post_info_cnt;

public:
    // The one view the families' shared code (kits) has of this state (bbm/KitAccess.h).
    class KitAccess;

private:
    void FreeLists();

    struct ImagePageSpan {
        u32 block;
        u32 first;
        u32 count;
    };
    ImageBlockSpan m_layout_blocks = {1, 0};
    ImageBlockSpan m_replaced_blocks = {1, 0};
    ImagePageSpan m_outside_pages = {0, 0, 0};
    ImagePageSpan m_replaced_pages = {0, 0, 0};
    const ImagePages* m_replaced_bytes = nullptr;
    u32 m_replaced_bytes_cnt = 0;
    // ImageBytesReadAsInput's spans, taken at the first (the object stays small for the pool).
    std::vector<ImageBlockSpan>* m_input_blocks = nullptr;
    bool m_image_read_out = false;

    // Entries allocated per list (m_blk_bad_max + 1 when Initialize ran), so that a scheme
    // changing m_blk_bad_max afterwards cannot make the list operations leave the lists.
    u32 m_bad_blk_entries;

    // The pool allocation in the form of an allocation function. Without a host an exhausted
    // pool answers NULL; with one it raises error 31, which must leave the allocation, so it
    // cannot be noexcept. Compilers take the answer of such a function as never NULL, and a
    // new-expression would construct at NULL: so it is not called at all, and schemes are built
    // with ConstructInPool, which takes the block from PoolBlockGet and checks it.
    static void* operator new(size_t size, ALIGNED_BUF_E tag);
};

typedef BadBlockMgr::BB_SCHEME_PARAMS BB_SCHEME_PARAMS;

template <class T>
BadBlockMgr* BadBlockMgr::ConstructInPool(const BB_SCHEME_PARAMS* p, u32 bbmarkOffset)
{
    void* mem = PoolBlockGet(sizeof(T));
    if (mem == nullptr)
        return nullptr;
    try {
        return ::new (mem) T(*p, bbmarkOffset);
    } catch (...) {
        BadBlockMgr::operator delete(mem, ALIGNED_BUF_POOL);
        throw;
    }
}
