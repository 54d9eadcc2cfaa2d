/* Stand-ins for libquorvel_discord.so that check_exports.sh must judge the
 * way it judges the module: a correct one passes, and each kind of fault the
 * check exists for makes it fail. Built in variants by the macros below. */
#define ENTRY(name) \
    void Java_net_kelvardi_Quorvel_discord_SocialSdkBackend_##name(void); \
    void Java_net_kelvardi_Quorvel_discord_SocialSdkBackend_##name(void) {}

ENTRY(nativeInit)
ENTRY(nativeRunCallbacks)
ENTRY(nativeShutdown)
ENTRY(nativeSocialStatus)
ENTRY(nativeAuthorize)
ENTRY(nativeTakeRefreshToken)
ENTRY(nativeUpdatePresence)
ENTRY(nativeClearPresence)
ENTRY(nativeGetFriends)
ENTRY(nativeSendActivityInvite)
ENTRY(nativePollInviteResult)
#ifndef FAKE_DROP_ONE
ENTRY(nativePollJoinSecret)
#endif

#ifdef FAKE_EXTRA_SYMBOL
/* What a helper left without hidden visibility looks like. */
int quorvel_helper(int x);
int quorvel_helper(int x) { return x + 1; }
#endif

#ifdef FAKE_NEAR_MISS
/* A thirteenth entry point with a known prefix is still one too many. */
ENTRY(nativeInitialize)
#endif
