
;; Function F (_Z1FRK6KeySetRK6Digest, funcdef_no=6813, decl_uid=144743, cgraph_uid=2096, symbol_order=3007)

void F (const struct KeySet & s, const struct Digest & d)
{
  KeySet::Prefetch (s, d);
  return;
}



;; Function KeySet::Prefetch (_ZNK6KeySet8PrefetchERK6Digest, funcdef_no=6808, decl_uid=142071, cgraph_uid=2092, symbol_order=3003)

void KeySet::Prefetch (const struct KeySet * const this, const struct Digest & key)
{
  const unsigned char * metadata;
  const unsigned char * slots;
  size_t group;
  const struct TableArrays & a;
  long unsigned int D.159178;
  struct DigestHash D.144638;

  _1 = &this->arrays_;
  _2 = KeySet::TableOf (key);
  a = std::array<TableArrays, 64>::operator[] (_1, _2);
  D.159178 = DigestHash::operator() (&D.144638, key);
  _3 = a->groups;
  _4 = std::countr_zero<long unsigned int> (_3);
  _5 = 64 - _4;
  group = D.159178 >> _5;
  D.144638 = {CLOBBER(eol)};
  _6 = a->elements;
  _7 = group * 240;
  slots = _6 + _7;
  _8 = a->elements;
  _9 = a->groups;
  _10 = _9 * 15;
  _11 = group + _10;
  _12 = _11 * 16;
  _13 = _12 + 18446744073709551600;
  metadata = _8 + _13;
  __builtin_prefetch (metadata);
  __builtin_prefetch (slots);
  return;
}



;; Function KeySet::TableOf (_ZN6KeySet7TableOfERK6Digest, funcdef_no=6811, decl_uid=142081, cgraph_uid=2095, symbol_order=3006)

size_t KeySet::TableOf (const struct Digest & key)
{
  unsigned long D.159180;
  uint64_t tail;
  size_t D.159179;

  _1 = &key->bytes;
  _2 = std::array<unsigned char, 16>::data (_1);
  _3 = _2 + 8;
  D.159180 = MEM <unsigned long> [(char * {ref-all})_3];
  MEM <unsigned long> [(char * {ref-all})&tail] = D.159180;
  tail.0_4 = tail;
  _5 = tail.0_4 >> 52;
  _6 = std::array<unsigned char, 4096>::operator[] (&kRoutes, _5);
  _7 = *_6;
  D.159179 = (size_t) _7;
  goto <D.159182>;
  <D.159182>:
  tail = {CLOBBER(eol)};
  goto <D.159181>;
  <D.159181>:
  return D.159179;
}



;; Function std::array<unsigned char, 16>::data (_ZNKSt5arrayIhLm16EE4dataEv, funcdef_no=7196, decl_uid=141931, cgraph_uid=2479, symbol_order=3396)

__attribute__((nodiscard))
const value_type * std::array<unsigned char, 16>::data (const struct array * const this)
{
  const value_type * D.159183;

  _1 = &this->_M_elems;
  D.159183 = std::__array_traits<unsigned char, 16>::_S_ptr (_1);
  goto <D.159184>;
  __builtin_unreachable ();
  <D.159184>:
  return D.159183;
}



;; Function std::__array_traits<unsigned char, 16>::_S_ptr (_ZNSt14__array_traitsIhLm16EE6_S_ptrERA16_Kh, funcdef_no=7401, decl_uid=141869, cgraph_uid=2684, symbol_order=3612)

unsigned char * std::__array_traits<unsigned char, 16>::_S_ptr (const unsigned char[16] & __t)
{
  unsigned char * D.159186;

  D.159186 = __t;
  goto <D.159187>;
  __builtin_unreachable ();
  <D.159187>:
  return D.159186;
}



;; Function std::array<unsigned char, 4096>::operator[] (_ZNKSt5arrayIhLm4096EEixEm, funcdef_no=7208, decl_uid=144719, cgraph_uid=2491, symbol_order=3408)

__attribute__((nodiscard))
const value_type & std::array<unsigned char, 4096>::operator[] (const struct array * const this, size_type __n)
{
  const value_type & D.159188;

  _1 = &this->_M_elems;
  D.159188 = std::__array_traits<unsigned char, 4096>::_S_ref (_1, __n);
  goto <D.159189>;
  __builtin_unreachable ();
  <D.159189>:
  return D.159188;
}



;; Function std::__array_traits<unsigned char, 4096>::_S_ref (_ZNSt14__array_traitsIhLm4096EE6_S_refERA4096_Khm, funcdef_no=7419, decl_uid=144673, cgraph_uid=2702, symbol_order=3630)

unsigned char & std::__array_traits<unsigned char, 4096>::_S_ref (const unsigned char[4096] & __t, size_t __n)
{
  unsigned char & D.159190;

  D.159190 = &(*__t)[__n];
  goto <D.159191>;
  __builtin_unreachable ();
  <D.159191>:
  return D.159190;
}



;; Function std::array<TableArrays, 64>::operator[] (_ZNKSt5arrayI11TableArraysLm64EEixEm, funcdef_no=7206, decl_uid=142168, cgraph_uid=2489, symbol_order=3406)

__attribute__((nodiscard))
const struct value_type & std::array<TableArrays, 64>::operator[] (const struct array * const this, size_type __n)
{
  const struct value_type & D.159192;

  _1 = &this->_M_elems;
  D.159192 = std::__array_traits<TableArrays, 64>::_S_ref (_1, __n);
  goto <D.159193>;
  __builtin_unreachable ();
  <D.159193>:
  return D.159192;
}



;; Function std::__array_traits<TableArrays, 64>::_S_ref (_ZNSt14__array_traitsI11TableArraysLm64EE6_S_refERA64_KS0_m, funcdef_no=7417, decl_uid=142122, cgraph_uid=2700, symbol_order=3628)

struct TableArrays & std::__array_traits<TableArrays, 64>::_S_ref (const struct TableArrays[64] & __t, size_t __n)
{
  struct TableArrays & D.159194;

  D.159194 = &(*__t)[__n];
  goto <D.159195>;
  __builtin_unreachable ();
  <D.159195>:
  return D.159194;
}



;; Function DigestHash::operator() (_ZNK10DigestHashclERK6Digest, funcdef_no=6781, decl_uid=141946, cgraph_uid=2070, symbol_order=2972)

size_t DigestHash::operator() (const struct DigestHash * const this, const struct Digest & digest)
{
  unsigned long D.159197;
  uint64_t middle;
  size_t D.159196;

  _1 = &digest->bytes;
  _2 = std::array<unsigned char, 16>::data (_1);
  _3 = _2 + 4;
  D.159197 = MEM <unsigned long> [(char * {ref-all})_3];
  MEM <unsigned long> [(char * {ref-all})&middle] = D.159197;
  D.159196 = middle;
  goto <D.159199>;
  <D.159199>:
  middle = {CLOBBER(eol)};
  goto <D.159198>;
  __builtin_unreachable ();
  <D.159198>:
  return D.159196;
}



;; Function std::countr_zero<long unsigned int> (_ZSt11countr_zeroImENSt9enable_ifIXsrSt5__or_IJSt7is_sameINSt9remove_cvIT_E4typeEhES2_IS6_tES2_IS6_jES2_IS6_mES2_IS6_yEEE5valueEiE4typeES4_, funcdef_no=7207, decl_uid=144646, cgraph_uid=2490, symbol_order=3407)

_If_is_unsigned_integer std::countr_zero<long unsigned int> (long unsigned int __x)
{
  _If_is_unsigned_integer D.159200;

  D.159200 = std::__countr_zero<long unsigned int> (__x);
  goto <D.159201>;
  __builtin_unreachable ();
  <D.159201>:
  return D.159200;
}



;; Function std::__countr_zero<long unsigned int> (_ZSt13__countr_zeroImEiT_, funcdef_no=7418, decl_uid=149881, cgraph_uid=2701, symbol_order=3629)

int std::__countr_zero<long unsigned int> (long unsigned int __x)
{
  const int _Nd_u;
  const int _Nd_ul;
  const int _Nd_ull;
  const int _Nd;
  int D.159204;

  _Nd = 64;
  if (__x == 0) goto <D.159202>; else goto <D.159203>;
  <D.159202>:
  D.159204 = 64;
  // predicted unlikely by early return (on trees) predictor.
  goto <D.159205>;
  <D.159203>:
  _Nd_ull = 64;
  _Nd_ul = 64;
  _Nd_u = 32;
  D.159204 = __builtin_ctzl (__x);
  goto <D.159205>;
  __builtin_unreachable ();
  <D.159205>:
  return D.159204;
}



;; Function G (_Z1GRK6KeySetPK6Digestm, funcdef_no=6814, decl_uid=144748, cgraph_uid=2097, symbol_order=3008)

void G (const struct KeySet & s, const struct Digest * d, size_t n)
{
  size_t i;

  i = 0;
  goto <D.144754>;
  <D.144753>:
  _1 = i + 8;
  if (n > _1) goto <D.159206>; else goto <D.159207>;
  <D.159206>:
  _2 = i + 8;
  _3 = _2 * 16;
  _4 = d + _3;
  KeySet::Prefetch (s, _4);
  goto <D.159208>;
  <D.159207>:
  <D.159208>:
  i = i + 1;
  <D.144754>:
  if (i < n) goto <D.144753>; else goto <D.144751>;
  <D.144751>:
  return;
}


