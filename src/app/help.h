#pragma once

// The texts for a sysop on a modern machine: `--help` and `--version`. They are
// English and ASCII, so they read the same in every character set, and they
// print without the host's banner, as such texts do in other tools.

namespace tavorin {

// The host version whose files the tool serves; the banner of every host option.
inline constexpr char kHostBanner[] = "Tavorin Version 0.70";

class Session;

void PrintHelp(Session& session);
void PrintVersion(Session& session);

}  // namespace tavorin
