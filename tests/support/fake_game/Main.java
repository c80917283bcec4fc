package net.minecraft.client.main;

import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.concurrent.atomic.AtomicBoolean;

// Stands in for the game: prints what it was started with, then does what the file "fake-game-mode"
// in its working folder says (nothing: exit 0; "exit N": exit N; "abort": SIGABRT itself;
// "wait": run until killed, at most a minute, answering each "fake-game-ping" that appears with
// "fake-game-pong" holding "pong <pid>" while it is not shutting down; "lines N": print N log
// lines, then exit 0).
public final class Main {
  public static void main(String[] args) throws Exception {
    for (String arg : args) System.out.println("arg:" + arg);
    for (String arg : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
      System.out.println("jvm:" + arg);
    }
    System.out.println("pid:" + ProcessHandle.current().pid());
    System.out.flush();
    System.err.println("fake game error output");
    System.err.flush();

    Path modeFile = Path.of("fake-game-mode");
    String mode = Files.exists(modeFile) ? Files.readString(modeFile).trim() : "";
    if (mode.startsWith("exit ")) {
      System.exit(Integer.parseInt(mode.substring(5).trim()));
    } else if (mode.equals("abort")) {
      new ProcessBuilder("kill", "-ABRT", Long.toString(ProcessHandle.current().pid()))
          .inheritIO().start().waitFor();
      Thread.sleep(60_000);
    } else if (mode.startsWith("lines ")) {
      int lines = Integer.parseInt(mode.substring(6).trim());
      StringBuilder text = new StringBuilder();
      for (int i = 1; i <= lines; ++i) {
        text.append("[12:00:00] [Render thread/INFO]: fake line ").append(i).append('\n');
      }
      System.out.print(text);
      System.out.flush();
    } else if (mode.equals("wait")) {
      System.out.println("waiting");
      System.out.flush();
      answerPings(60_000);
    }
  }

  private static void answerPings(long millis) throws Exception {
    AtomicBoolean ending = new AtomicBoolean(false);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> ending.set(true)));
    Path ping = Path.of("fake-game-ping");
    Path pong = Path.of("fake-game-pong");
    Path written = Path.of("fake-game-pong.tmp");
    long end = System.nanoTime() + millis * 1_000_000L;
    while (System.nanoTime() < end) {
      if (!ending.get() && Files.deleteIfExists(ping)) {
        Files.writeString(written, "pong " + ProcessHandle.current().pid());
        Files.move(written, pong, StandardCopyOption.REPLACE_EXISTING,
            StandardCopyOption.ATOMIC_MOVE);
      }
      Thread.sleep(20);
    }
  }
}
