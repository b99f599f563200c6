// korvane: protein fold recognition. Start-up, then one run mode.
int main() { return 0; }
