// Device contents as files: one file a socket, every page of every block in order, main then
// spare bytes, each bus word high byte first, unwritten pages as 0xFF. A page programmed from an
// image therefore dumps as the image's bytes.
//
// Factory bad blocks are part of the device state: their marks are in the dump (in the wide
// form, every spare item of pages 0 and 1 as 0x00), and a loaded block whose mark (see
// MarkForm) is not erased becomes a factory bad block: its spare items that are not erased in
// the pages the form covers read so whatever is programmed or erased.
#pragma once

#include <string>

#include "sim/NandDevice.h"
#include "tools/nandprog/Options.h"

namespace nandprog {

// "DIR/socket1.bin" for socket index 0.
std::string socketFile(const std::string& dir, int socket);

// Size of one device's dump in bytes.
u64 dumpBytes(const sim::NandConfig& config);

// Size of a dump of blocks first to last (inclusive) in bytes.
u64 dumpBytes(const sim::NandConfig& config, u32 first, u32 last);

// Writes the device's contents, whole or not at all (see OutputFile): every block, or blocks
// first to last (inclusive) in the same layout from block first on. Throws std::runtime_error
// when the file cannot be written.
void dumpDevice(const sim::NandDevice& device, const std::string& path);
void dumpDevice(const sim::NandDevice& device, const std::string& path, u32 first, u32 last);

// Replaces the device's contents and factory bad blocks with the file's, the marks read in
// the given form. Throws UsageError when the file cannot be read or does not have the size of
// a dump of this device.
void loadDevice(sim::NandDevice& device, const std::string& path, const MarkForm& form = MarkForm());

// Replaces one block of the device with a dump's bytes of it (the device's block bytes), as a
// load does each block: a block whose mark, read in the given form, is not erased becomes a
// factory bad block.
void loadBlock(sim::NandDevice& device, u32 block, const u8* bytes, const MarkForm& form = MarkForm());

// Makes the block a factory bad block with 0x00 marks in the given form.
void markFactoryBad(sim::NandDevice& device, u32 block, const MarkForm& form);

}  // namespace nandprog
