/**
 * Not part of the game-facing API: how quorvel-discord and the offline
 * Discord find, check and load their native libraries. Exported to the
 * offline Discord only (its module, or at run time its class path module,
 * see {@code OfflineAccess}); a game never calls it (the natives' classes
 * do, when first used), and it changes without notice between releases.
 */
package net.kelvardi.Quorvel.discord.loader;
