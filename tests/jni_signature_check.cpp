// Compiled only, never linked: see tests/CMakeLists.txt.
#include "bridge/exports.h"
#include "net_kelvardi_Quorvel_discord_SocialSdkBackend.h"
