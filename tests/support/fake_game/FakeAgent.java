// Stands in for the authlib-injector agent: prints the text after "=" in -javaagent.
public final class FakeAgent {
  public static void premain(String args) {
    System.out.println("agent:" + args);
    System.out.flush();
  }
}
