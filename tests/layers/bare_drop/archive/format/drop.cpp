// Drops the directory's error twice, by name and by void cast.
void Drops(i_dir* dir) {
    dir->DiscardError();
    (void)dir->GetError();
}
