public class Hello {
public static void main(String[] args) {
for (String a : args) {
System.out.println("arg: " + a);
}
try {
run();
} catch (Exception e) {
e.printStackTrace();
} finally {
done();
}
}
}
