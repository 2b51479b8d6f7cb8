// A Java class file: the same first four bytes as a universal Mach-O file.
class Hello {
  public static void main(String[] args) { System.out.println("hello"); }
}
