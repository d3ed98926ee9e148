#pragma once

// Three further record files of the host, "(tw)gmrs", "(tw)gmtk" and
// "(tw)loop", whose records this program moves as opaque blocks. Each is
// created by its open when missing; a created file is open for writing only,
// so reads through it move nothing until it is closed and opened again.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

using GmrsIdImage = Image<opaque::kGmrsIdSize>;
using GmrsRecImage = Image<opaque::kGmrsRecSize>;
using GmtkRecImage = Image<opaque::kGmtkRecSize>;
using LoopMsgImage = Image<opaque::kLoopMsgSize>;

int GmrsFileOpen();  // 0 when the file existed, 1 when it was created
int GmrsFileClose();
std::size_t GmrsIdRead(std::uint32_t id_no, GmrsIdImage& image);
std::size_t GmrsIdWrite(std::uint32_t id_no, const GmrsIdImage& image);
std::size_t GmrsRecRead(std::uint32_t rec_no, GmrsRecImage& image);
std::size_t GmrsRecWrite(std::uint32_t rec_no, const GmrsRecImage& image);

int GmtkFileOpen();
int GmtkFileClose();
std::size_t GmtkRecRead(std::uint32_t rec_no, GmtkRecImage& image);
std::size_t GmtkRecWrite(std::uint32_t rec_no, const GmtkRecImage& image);

int LoopFileOpen();
int LoopFileClose();
std::size_t ChatMsgRead(std::uint16_t msg_no, LoopMsgImage& image);
std::size_t ChatMsgWrite(std::uint16_t msg_no, const LoopMsgImage& image);
std::size_t SysMsgRead(std::uint16_t msg_no, LoopMsgImage& image);
std::size_t SysMsgWrite(std::uint16_t msg_no, const LoopMsgImage& image);
std::size_t AiMsgRead(std::uint16_t msg_no, LoopMsgImage& image);
std::size_t AiMsgWrite(std::uint16_t msg_no, const LoopMsgImage& image);

}  // namespace tavorin
