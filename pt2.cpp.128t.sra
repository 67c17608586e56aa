
;; Function F (_Z1FRK6KeySetRK6Digest, funcdef_no=6813, decl_uid=144743, cgraph_uid=2096, symbol_order=3007)

void F (const struct KeySet & s, const struct Digest & d)
{
  <bb 2> [local count: 1073741824]:
  return;

}



;; Function G (_Z1GRK6KeySetPK6Digestm, funcdef_no=6814, decl_uid=144748, cgraph_uid=2097, symbol_order=3008)

void G (const struct KeySet & s, const struct Digest * d, size_t n)
{
  <bb 2> [local count: 1073741824]:
  return;

}


