// Each marked TRY leaks what its initialiser built before it; the others do not.
Runtime read_runtime() { return Runtime{TRY(kind()), TRY(entry())}; }  // leaks: kind
Json answer() { return Json{{"pageId", id}, {"runs", TRY(runs())}}; }  // leaks: pageId
Args read_args() {
  Args args{
      .action = TRY(text("action")),
      .tab = TRY(optional_text("tab")),  // leaks: action
  };
  return args;
}
Started first() { return Started{TRY(start())}; }
int call() { return take(std::string("x"), TRY(value())); }
auto row = [](const Row& r) -> Result<Pair> {
  auto a = TRY(r.text(0));
  return Pair{a, b};
};
