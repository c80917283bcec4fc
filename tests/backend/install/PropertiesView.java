// Prints properties files as java.util.Properties reads them.
//
// The arguments come in pairs, KEY FILE. For each pair it prints two lines: every entry but KEY,
// sorted by key, as {"key":"value",...}, then KEY's value as a quoted text (null when it is
// missing). A file that does not load gives "error: " and the reason on both lines.
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.util.Properties;
import java.util.TreeSet;

public class PropertiesView {
  static String quote(String text) {
    StringBuilder out = new StringBuilder("\"");
    for (char c : text.toCharArray()) {
      if (c == '"' || c == '\\') {
        out.append('\\').append(c);
      } else if (c < 0x20 || c > 0x7e) {
        out.append(String.format("\\u%04x", (int) c));
      } else {
        out.append(c);
      }
    }
    return out.append('"').toString();
  }

  public static void main(String[] args) {
    for (int i = 0; i + 1 < args.length; i += 2) {
      Properties properties = new Properties();
      try (Reader in = new InputStreamReader(new FileInputStream(args[i + 1]),
               StandardCharsets.UTF_8)) {
        properties.load(in);
      } catch (IOException | IllegalArgumentException error) {
        String reason = "error: " + error.getMessage();
        System.out.println(reason);
        System.out.println(reason);
        continue;
      }
      StringBuilder rest = new StringBuilder("{");
      for (String key : new TreeSet<>(properties.stringPropertyNames())) {
        if (key.equals(args[i])) continue;
        if (rest.length() > 1) rest.append(',');
        rest.append(quote(key)).append(':').append(quote(properties.getProperty(key)));
      }
      System.out.println(rest.append('}'));
      String value = properties.getProperty(args[i]);
      System.out.println(value == null ? "null" : quote(value));
    }
  }
}
