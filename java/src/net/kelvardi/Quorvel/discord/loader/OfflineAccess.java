package net.kelvardi.Quorvel.discord.loader;

import java.util.Optional;

/**
 * Exports this package to the offline Discord where it is on the class path
 * while this module is a named one (a modular game's tests, as Surefire lays
 * them out): the module declaration exports it to the offline Discord's
 * module only, and the class path's unnamed module is none that a
 * declaration can name. Initialised by {@code OfflineDiscord}'s static
 * initializer through {@code Class.forName} (which needs no export), before
 * that class first links to {@link NativeLoader}; it exports to the module of
 * the {@code OfflineDiscord} class being initialised (found on the stack), so
 * no other trigger opens anything. Where both are named modules, or both on
 * the class path, there is nothing to do.
 *
 * <p>What it opens is what the class path opens anyway: on it, every public
 * class is reachable by any code, and this package does nothing that code
 * could not do itself.
 */
final class OfflineAccess {
    static final String OFFLINE_CLASS = "net.kelvardi.offlinediscord.OfflineDiscord";

    static {
        Module own = OfflineAccess.class.getModule();
        if (own.isNamed()) {
            initialising().map(Class::getModule).filter(m -> !m.isNamed())
                    .ifPresent(offline -> own.addExports(OfflineAccess.class.getPackageName(), offline));
        }
    }

    private OfflineAccess() {}

    /** The offline Discord's class on this thread's stack (its static initializer), if it is there. */
    private static Optional<Class<?>> initialising() {
        return StackWalker.getInstance(StackWalker.Option.RETAIN_CLASS_REFERENCE)
                .walk(frames -> frames.map(StackWalker.StackFrame::getDeclaringClass)
                        .filter(type -> type.getName().equals(OFFLINE_CLASS)).findFirst());
    }
}
