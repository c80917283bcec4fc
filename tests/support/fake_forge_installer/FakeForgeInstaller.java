// A stand-in for a loader installer: "--installClient ." (or no argument, as old installers take
// it) registers a profile in launcher_profiles.json, writes the version document bundled in the
// jar under versions/<id>/<id>.json and a few jars under libraries/. A file "installer-mode" in the
// working folder chooses a failure instead; every run appends its arguments to "installer-runs".
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

public final class FakeForgeInstaller {
  private static final String[] LIBRARIES = {
    "net/minecraftforge/forge/1.20.1-47.4.23/forge-1.20.1-47.4.23-client.jar",
    "net/minecraftforge/fmlloader/1.20.1-47.4.23/fmlloader-1.20.1-47.4.23.jar",
    "net/minecraftforge/installertools/1.4.1/installertools-1.4.1-fatjar.jar",
    "net/minecraftforge/forge/1.20.1-47.4.23/README.txt",
  };

  public static void main(String[] args) throws Exception {
    Path dir = Paths.get(".").toAbsolutePath().normalize();
    boolean installClient = args.length == 2 && args[0].equals("--installClient") && args[1].equals(".");
    Files.write(dir.resolve("installer-runs"), (String.join(" ", args) + "\n").getBytes(StandardCharsets.UTF_8),
        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    Path modeFile = dir.resolve("installer-mode");
    String mode = Files.exists(modeFile) ? Files.readString(modeFile).trim() : "";
    if (mode.equals("slow")) Thread.sleep(1500);
    if (mode.equals("boom")) {
      System.err.print("boom");
      System.exit(1);
    }
    if (mode.equals("old") || mode.equals("old-fail")) {
      if (installClient) {
        System.out.println("usage: installer [options]");
        System.err.println("'installClient' is not a recognized option");
        System.exit(1);
      }
      if (mode.equals("old-fail")) {
        System.err.print("retry boom");
        System.exit(2);
      }
    } else if (!installClient) {
      System.err.print("unexpected arguments");
      System.exit(3);
    }
    if (mode.equals("empty")) return;
    install(dir);
  }

  private static void install(Path dir) throws IOException {
    String id = resource("version-id.txt").trim();
    Path versionDir = dir.resolve("versions").resolve(id);
    Files.createDirectories(versionDir);
    Files.write(versionDir.resolve(id + ".json"), resource("version.json").getBytes(StandardCharsets.UTF_8));
    for (String library : LIBRARIES) {
      Path path = dir.resolve("libraries").resolve(library);
      Files.createDirectories(path.getParent());
      Files.write(path, ("generated " + library).getBytes(StandardCharsets.UTF_8));
    }
    String profiles = "{\"profiles\":{\"forge\":{\"name\":\"forge\",\"type\":\"custom\",\"lastVersionId\":\""
        + id + "\"}},\"settings\":{}}";
    Files.write(dir.resolve("launcher_profiles.json"), profiles.getBytes(StandardCharsets.UTF_8));
  }

  private static String resource(String name) throws IOException {
    try (InputStream in = FakeForgeInstaller.class.getResourceAsStream("/" + name)) {
      return new String(in.readAllBytes(), StandardCharsets.UTF_8);
    }
  }
}
