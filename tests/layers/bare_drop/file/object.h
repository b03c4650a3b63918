/* Gives dropping an error a name by wrapping the void cast. */
class file_object {
  public:
    void DiscardError() { (void)GetError(); }
};
