package net.minecraft.client.main;

import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;

// Stands in for the game: prints what it was started with, then does what the file "fake-game-mode"
// in its working folder says (nothing: exit 0; "exit N": exit N; "abort": SIGABRT itself;
// "wait": run until killed, at most a minute).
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
    } else if (mode.equals("wait")) {
      System.out.println("waiting");
      System.out.flush();
      Thread.sleep(60_000);
    }
  }
}
