package net.kelvardi.Quorvel.discord;

/**
 * What an {@code on…} method of {@link DiscordSession} returns: removes the
 * listener it registered. {@link #remove()} may be called from any thread,
 * any number of times; a listener removed while a pump is calling listeners
 * may still hear that pump's events, never a later one's.
 */
@FunctionalInterface
public interface ListenerHandle extends AutoCloseable {
    /** Removes the listener; does nothing when it is already removed. */
    void remove();

    /** The same as {@link #remove()}, so a handle fits try-with-resources. */
    @Override
    default void close() {
        remove();
    }
}
