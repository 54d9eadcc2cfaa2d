package net.kelvardi.quorvel.jvmbench;

/**
 * The benchmark's floors, in libquorvel_bench_floor.so: the same JNI work as
 * the module's natives with every text already in the VM's UTF-16, and the
 * stand-in SDK's own calls without the module around them.
 */
final class Floor {
    static {
        System.loadLibrary("quorvel_bench_floor");
    }

    private Floor() {}

    /** The text {@link #status()} returns, kept as UTF-16. */
    static native void setStatusText(String text);

    /** The friend entries, as UTF-16 for NewString and as UTF-8 bytes for NewStringUTF. */
    static native void setEntries(String[] utf16, byte[][] utf8);

    /** A stand-in client of the floor's own, for the SDK walk. */
    static native void openSdkClient();

    static native void closeSdkClient();

    // The shapes of the five per-frame natives.
    static native void empty();

    static native String status();

    static native String none();

    /** Discord_RunCallbacks alone. */
    static native void pump();
    /** {@link #status} and {@link #none} behind one uncontended lock each. */
    static native String lockedStatus();
    static native String lockedNone();

    /**
     * nativePollJoinSecret's floor: the next join secret the floor client's
     * callback copied (the text from {@link #setJoinSecrets}, in order), or
     * null when none is left.
     */
    static native String lockedJoin();

    /** The join secrets the floor's poll returns, in delivery order. */
    static native void setJoinSecrets(String[] texts);

    /** The bytes the floor's join callback copied into slot {@code i}, for the set-up check. */
    static native byte[] joinCopy(int i);

    /** The entries through NewString, with nativeGetFriends' array operations. */
    static native String[] friendsUtf16();

    /** The same through NewStringUTF. */
    static native String[] friendsUtf8();

    /** The SDK calls of nativeGetFriends, no strings made; returns a checksum. */
    static native long sdkWalk();

    /** {@link #sdkWalk()} then {@link #friendsUtf16()}. */
    static native String[] friendsWithSdk();
}
