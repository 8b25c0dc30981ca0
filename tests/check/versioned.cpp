// A program that exists only for its version resource: the folder check reads the FileVersion of
// copies of it named "OstmereField.exe". It is never run.
int wmain() {
  return 0;
}
