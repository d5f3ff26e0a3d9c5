// Bad-block mark descriptors of the NAND algorithm.
#include "nand/StdNand.h"

// Spare word 0 must read erased; the other position entries are not part of the mark.
BBMarkDescriptor default_BBmark_16bitsmallpage[DEFAULT_BBMARK_POSITIONS + 1] = {
    BBMARK_WORD_ALL, BBMARK_SKIP, BBMARK_SKIP, BBMARK_SKIP, BBMARK_SKIP, BBMARK_SKIP, BBMARK_END,
};
