#pragma once

// Three further record files of the host, "(tw)gmrs", "(tw)gmtk" and
// "(tw)loop", whose records this program moves as opaque blocks. Each is
// created by its open when missing; a created file is open for writing only,
// so reads through it move nothing until it is closed and opened again.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

class Session;

using GmrsIdImage = Image<opaque::kGmrsIdSize>;
using GmrsRecImage = Image<opaque::kGmrsRecSize>;
using GmtkRecImage = Image<opaque::kGmtkRecSize>;
using LoopMsgImage = Image<opaque::kLoopMsgSize>;

int GmrsFileOpen(Session& session);  // 0 when the file existed, 1 when it was created
int GmrsFileClose(Session& session);
std::size_t GmrsIdRead(Session& session, std::uint32_t id_no, GmrsIdImage& image);
std::size_t GmrsIdWrite(Session& session, std::uint32_t id_no, const GmrsIdImage& image);
std::size_t GmrsRecRead(Session& session, std::uint32_t rec_no, GmrsRecImage& image);
std::size_t GmrsRecWrite(Session& session, std::uint32_t rec_no, const GmrsRecImage& image);

int GmtkFileOpen(Session& session);
int GmtkFileClose(Session& session);
std::size_t GmtkRecRead(Session& session, std::uint32_t rec_no, GmtkRecImage& image);
std::size_t GmtkRecWrite(Session& session, std::uint32_t rec_no, const GmtkRecImage& image);

int LoopFileOpen(Session& session);
int LoopFileClose(Session& session);
std::size_t ChatMsgRead(Session& session, std::uint16_t msg_no, LoopMsgImage& image);
std::size_t ChatMsgWrite(Session& session, std::uint16_t msg_no, const LoopMsgImage& image);
std::size_t SysMsgRead(Session& session, std::uint16_t msg_no, LoopMsgImage& image);
std::size_t SysMsgWrite(Session& session, std::uint16_t msg_no, const LoopMsgImage& image);
std::size_t AiMsgRead(Session& session, std::uint16_t msg_no, LoopMsgImage& image);
std::size_t AiMsgWrite(Session& session, std::uint16_t msg_no, const LoopMsgImage& image);

}  // namespace tavorin
