package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The listeners alone, with listeners of the test's own: who hears which
 * status line, which problems wait for an error listener, what a handle
 * removes, and how the throwables of a dispatch are chained.
 */
class ListenersTest {
    private final Listeners listeners = new Listeners();

    /** A status line as the session hands it over: only when not every listener has heard it. */
    private Throwable line(String text, Throwable failure) {
        return listeners.heardAll(text) ? failure : listeners.status(text, failure);
    }

    private Throwable line(DiscordStatus status) {
        return line(status.text(), null);
    }

    @Test
    void eachStatusListenerHearsEachLineOnceAndALateOneTheCurrentLine() {
        List<DiscordStatus> early = new ArrayList<>();
        List<DiscordStatus> late = new ArrayList<>();
        listeners.onStatus(early::add);
        line(DiscordStatus.CONNECTING);
        line(DiscordStatus.CONNECTING);
        assertTrue(listeners.heardAll(DiscordStatus.CONNECTING.text()));
        listeners.onStatus(late::add);
        assertFalse(listeners.heardAll(DiscordStatus.CONNECTING.text()), "a new listener has heard nothing yet");
        line(DiscordStatus.CONNECTING);
        line(DiscordStatus.CONNECTED);
        // A line this jar does not know is heard by nobody; the next known one is news again.
        line("a line from a newer module", null);
        line(DiscordStatus.CONNECTED);
        assertEquals(List.of(DiscordStatus.CONNECTING, DiscordStatus.CONNECTED, DiscordStatus.CONNECTED), early);
        assertEquals(List.of(DiscordStatus.CONNECTING, DiscordStatus.CONNECTED, DiscordStatus.CONNECTED), late);
        assertFalse(listeners.heardAll(null), "no line is not a line heard");
    }

    @Test
    void aStatusListenerAddedDuringAWalkHearsTheLineAtTheNextOne() {
        List<DiscordStatus> added = new ArrayList<>();
        listeners.onStatus(status -> {
            if (added.isEmpty()) listeners.onStatus(added::add);
        });
        line(DiscordStatus.CONNECTING);
        assertEquals(List.of(), added, "the walk saw a listener added after it began");
        line(DiscordStatus.CONNECTING);
        assertEquals(List.of(DiscordStatus.CONNECTING), added);
    }

    /**
     * The line a frame compares its next read with, taken before that read:
     * none before the first walk and from an add until the walk after it
     * (an add during a walk included), else the line walked last.
     */
    @Test
    void theHeardLineIsTheWalkedOneUntilAStatusListenerArrives() {
        String connecting = DiscordStatus.CONNECTING.text();
        assertNull(listeners.heardLine(), "before any walk");
        line(DiscordStatus.CONNECTING);
        assertEquals(connecting, listeners.heardLine(), "walked with no listener");
        List<DiscordStatus> added = new ArrayList<>();
        listeners.onStatus(status -> {
            if (added.isEmpty()) listeners.onStatus(added::add);
        });
        assertNull(listeners.heardLine(), "after an add");
        line(DiscordStatus.CONNECTING);
        assertNull(listeners.heardLine(), "a listener added during the walk has not heard it");
        line(DiscordStatus.CONNECTING);
        assertEquals(List.of(DiscordStatus.CONNECTING), added);
        assertEquals(connecting, listeners.heardLine());
        line("a line from a newer module", null);
        assertEquals("a line from a newer module", listeners.heardLine(), "an unknown line is taken as heard");
    }

    /**
     * One kind of listener: how to register one, whether the session polls
     * the module for its events (null: it never does, as for the errors,
     * which are the session's own), a value and how to call them with it.
     */
    private record Kind<T>(String name, Function<Listeners, Function<Consumer<T>, ListenerHandle>> register,
            Function<Listeners, BooleanSupplier> polled, T value, Dispatch<T> dispatch) {
        @Override
        public String toString() {
            return name;
        }
    }

    private interface Dispatch<T> {
        Throwable call(Listeners listeners, T value, Throwable failure);
    }

    static Stream<Kind<?>> kinds() {
        return Stream.of(
                new Kind<InviteOutcome>("invite", l -> l::onInvite, l -> l::hearInvites, InviteOutcome.values()[0],
                        Listeners::invite),
                new Kind<String>("join", l -> l::onJoin, l -> l::hearJoins, "join-secret", Listeners::joinSecret),
                new Kind<String>("token", l -> l::onToken, l -> l::hearTokens, "token-1", Listeners::token),
                new Kind<Throwable>("error", l -> l::onError, null, new IOException("disk full"),
                        (l, problem, failure) -> l.error(problem, failure)));
    }

    /**
     * Each handle removes its own registration only, from any state, any
     * number of times; the session polls the module for a kind only while
     * one of its listeners is registered.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("kinds")
    <T> void eachHandleRemovesItsOwnRegistrationAndPollingFollowsThem(Kind<T> kind) {
        List<String> heard = new ArrayList<>();
        Consumer<T> same = value -> heard.add("same");
        BooleanSupplier polled = kind.polled() == null ? () -> false : kind.polled().apply(listeners);
        boolean polls = kind.polled() != null;
        assertFalse(polled.getAsBoolean(), "polled without a listener");
        ListenerHandle first = kind.register().apply(listeners).apply(same);
        ListenerHandle second = kind.register().apply(listeners).apply(same);
        ListenerHandle other = kind.register().apply(listeners).apply(value -> heard.add("other"));
        assertEquals(polls, polled.getAsBoolean());
        first.remove();
        first.remove();
        assertNull(kind.dispatch().call(listeners, kind.value(), null));
        assertEquals(List.of("same", "other"), heard, "a handle removed another registration of its listener");
        second.close();
        other.remove();
        assertFalse(polled.getAsBoolean(), "polled after the last listener went");
        heard.clear();
        assertNull(kind.dispatch().call(listeners, kind.value(), null));
        assertEquals(List.of(), heard);
    }

    static Stream<Arguments> throwables() {
        return Stream.of(
                Arguments.of((Object) new Throwable[] {new IllegalStateException("one")}),
                Arguments.of((Object) new Throwable[] {new AssertionError("one"), new IOException("two")}),
                Arguments.of((Object) new Throwable[] {new StackOverflowError(), new RuntimeException("two"),
                        new OutOfMemoryError("three")}));
    }

    /**
     * Whatever listeners throw, every one still runs; the first throwable of
     * the frame comes back, the later ones suppressed in it, and one thrown
     * again is not suppressed in itself.
     */
    @ParameterizedTest
    @MethodSource("throwables")
    void everyListenerRunsAndTheFirstThrowableCarriesTheOthers(Throwable[] thrown) {
        List<Integer> ran = new ArrayList<>();
        for (int i = 0; i < thrown.length; i++) {
            int at = i;
            listeners.onJoin(secret -> ran.add(at));
            listeners.onJoin(secret -> {
                ran.add(-at - 1);
                throw sneaky(thrown[at]);
            });
        }
        Throwable failure = listeners.joinSecret("secret", null);
        // The same throwables again from a later event of the frame.
        failure = listeners.joinSecret("secret", failure);
        assertSame(thrown[0], failure);
        List<Throwable> later = Arrays.asList(thrown).subList(1, thrown.length);
        List<Throwable> suppressed = new ArrayList<>(later); // the first event's
        suppressed.addAll(later); // the second's; the first throwable again is not suppressed in itself
        assertEquals(suppressed, List.of(failure.getSuppressed()));
        List<Integer> order = new ArrayList<>();
        for (int i = 0; i < thrown.length; i++) order.addAll(List.of(i, -i - 1));
        order.addAll(List.copyOf(order));
        assertEquals(order, ran, "not every listener ran, in its order, for both events");

        // A failure from earlier in the frame stays first.
        IOException earlier = new IOException("earlier");
        assertSame(earlier, listeners.token("token", earlier));
    }

    @SuppressWarnings("unchecked")
    private static <E extends Throwable> E sneaky(Throwable t) throws E {
        throw (E) t;
    }

    @Test
    void problemsWaitForAnErrorListenerUpToTheirLimitInTheirOrder() {
        List<Throwable> problems = new ArrayList<>();
        for (int i = 0; i < Listeners.PENDING_ERRORS + 4; i++) problems.add(new IOException("problem " + i));
        listeners.keepError(problems.get(0));
        for (Throwable problem : problems.subList(1, problems.size())) assertNull(listeners.error(problem, null));
        List<Throwable> heard = new ArrayList<>();
        listeners.onError(heard::add).remove();
        assertNull(listeners.deliverErrors(null));
        listeners.onError(heard::add);
        assertNull(listeners.deliverErrors(null));
        assertEquals(problems.subList(0, Listeners.PENDING_ERRORS), heard, "the first ones, in order");
        heard.clear();
        assertNull(listeners.deliverErrors(null));
        assertEquals(List.of(), heard, "delivered twice");
        IOException now = new IOException("with a listener");
        listeners.error(now, null);
        assertEquals(List.of(now), heard, "not delivered at once to a listener there");
    }

    @Test
    void anErrorListenerThatThrowsLetsTheOthersHearTheProblem() {
        IOException problem = new IOException("disk full");
        AssertionError thrown = new AssertionError("a listener's");
        List<Throwable> heard = new ArrayList<>();
        listeners.onError(p -> {
            throw thrown;
        });
        listeners.onError(heard::add);
        assertSame(thrown, listeners.error(problem, null));
        assertEquals(List.of(problem), heard);
    }
}
