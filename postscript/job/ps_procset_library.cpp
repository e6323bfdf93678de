// The PostScript of the job's procsets: the PDFVars, PDF and PDFText dictionaries and the
// procedures the page content, the setup and the placement line call, with level 1 forms where
// the interpreter lacks an operator. PDF is made read-only at the end of the setup, so every
// procedure keeps its state in PDFVars.
#include "postscript/job/ps_procset_library.h"

#include <cstring>
#include <map>

#include "fonts/model/pd_font_private.h"

namespace {

// Each body opens with its resource line and closes the resource.
#define PS_RESOURCE(line, body) "%%BeginResource: " line "\n" body "%%EndResource\n"

constexpr const char kL3Check[] = PS_RESOURCE(
    "procset l3check 6.0 1", R"PS(/languagelevel where {pop languagelevel} {1} ifelse 3 lt {
 (This job needs a PostScript language level 3 interpreter.) print flush stop
} if
)PS");

constexpr const char kL2Check[] = PS_RESOURCE(
    "procset l2check 6.0 1", R"PS(/languagelevel where {pop languagelevel} {1} ifelse 2 lt {
 (This job needs a PostScript language level 2 interpreter.) print flush stop
} if
)PS");

// The variables live in PDFVars; PDF holds the operators.
constexpr const char kPDFVars[] =
    PS_RESOURCE("procset pdfvars 6.0 1", R"PS(/PDFVars 300 dict dup begin
/_res 60 dict def
/_cs [/DeviceGray] def
/_alt null def
/_lvl /languagelevel where {pop languagelevel} {1} ifelse def
end def
/PDF 300 dict def
)PS");

// Basic utilities, and the level 1 forms of the rectangle and font operators.
constexpr const char kPDFUtil[] =
    PS_RESOURCE("procset pdfutil 6.0 1", R"PS(/bdef {bind def} bind def
/_below {PDFVars /_lvl get gt {bind def} {pop pop} ifelse} bind def
/_lvl {PDFVars /_lvl get} bind def
/_re {4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath} bind def
/rectfill {gsave newpath _re fill grestore} 2 _below
/rectclip {newpath _re clip newpath} 2 _below
/selectfont {exch findfont exch dup type /arraytype eq {makefont} {scalefont} ifelse setfont}
 2 _below
/setoverprint {pop} 2 _below
/setsmoothness {pop} 3 _below
/_cvname {dup type /stringtype eq {cvn} if} bdef
)PS");

// The operators of the page content, colour, resources, marks and placement; then what the
// function and halftone writers call.  Procedures of exponential and stitching functions run with
// their own dictionary current; stitching parts are function dictionaries, evaluated here (types
// 0 with one input, 2 and 3).  The defaults are the device's, taken when the procset is read.
// PWPASR places the page's box, turned by its rotation, with its lower left corner at the point
// its first two operands give: the origin of the sheet, or for an EPS file the corner of its
// bounding box, which the header gives unmoved. A sheet the job cannot choose (no page-size
// request, as at level 1) keeps its own orientation: a turned box that sticks out of it and lies
// the other way round is turned a further quarter back, so a landscape page lands on portrait
// paper, turned, instead of off its edge.
constexpr const char kPDF[] =
    PS_RESOURCE("procset pdf 6.0 1", R"PS(/initialize {PDFVars /_cs [/DeviceGray] put} bdef
/terminate {} bdef
/docinitialize {} bdef
/initgs {0 setgray [] 0 setdash 1 setlinewidth 0 setlinecap 0 setlinejoin 10 setmiterlimit
 false setoverprint PDFVars /_cs [/DeviceGray] put} bdef
/q {gsave} bdef
/Q {grestore} bdef
/cm {6 array astore concat} bdef
/d {setdash} bdef
/w {setlinewidth} bdef
/J {setlinecap} bdef
/j {setlinejoin} bdef
/M {setmiterlimit} bdef
/m {moveto} bdef
/l {lineto} bdef
/c {curveto} bdef
/h {closepath} bdef
/re {_re} bdef
/n {newpath} bdef
/W {clip} bdef
/f {fill} bdef
/S {stroke} bdef
/setSA {/setstrokeadjust where {pop setstrokeadjust} {pop} ifelse} bdef
/ri {_lvl 2 ge {mark exch {findcolorrendering
 {/ColorRendering findresource setcolorrendering} {pop} ifelse} stopped pop cleartomark} {pop}
 ifelse} bdef
/sg {setgray} bdef
/limit {exch 2 copy gt {exch} if pop 2 copy lt {exch} if pop} bdef
/_isproc {dup (Cyan) eq 1 index (Magenta) eq or 1 index (Yellow) eq or exch (Black) eq or} bdef
/knownColorants? {true exch {dup type /nametype eq {50 string cvs} if _isproc and} forall} bdef
/_cmyk {/setcmykcolor where {pop setcmykcolor}
 {4 1 roll 0.11 mul exch 0.59 mul add exch 0.3 mul add add 1 exch sub dup 0 lt {pop 0} if
 setgray} ifelse} bdef
/_ncomp {dup type /nametype eq {1 array astore} if dup 0 get
 dup /DeviceRGB eq {pop pop 3} {dup /DeviceCMYK eq {pop pop 4}
 {/DeviceN eq {1 get length} {pop 1} ifelse} ifelse} ifelse} bdef
/_sc1 {dup type /nametype eq {1 array astore} if dup 0 get
 dup /DeviceGray eq {pop pop setgray} {
 dup /DeviceRGB eq {pop pop setrgbcolor} {
 dup /DeviceCMYK eq {pop pop _cmyk} {
 dup /Separation eq 1 index /DeviceN eq or {pop PDFVars /_alt 2 index 2 get put 3 get exec
  PDFVars /_alt get _sc1} {
 dup /Indexed eq {pop PDFVars /_alt 2 index 1 get put dup 3 get exch 2 get 0 exch 4 -1 roll
  limit round cvi 1 index type /stringtype eq {PDFVars /_alt get _ncomp dup 3 1 roll mul exch
  getinterval {255 div} forall} {exch exec} ifelse PDFVars /_alt get _sc1} {
 pop pop} ifelse} ifelse} ifelse} ifelse} ifelse} bdef
_lvl 2 lt {
/cs {dup type /nametype eq {1 array astore} if PDFVars /_cs 2 index put dup 0 get
 dup /Separation eq {pop 1 exch _sc1} {dup /DeviceN eq {pop dup 1 get length {1 exch} repeat
 _sc1} {/Indexed eq {0 exch _sc1} {pop 0 setgray} ifelse} ifelse} ifelse} bdef
/sc {PDFVars /_cs get _sc1} bdef
} {
/cs {dup type /nametype eq {1 array astore} if PDFVars /_cs 2 index put setcolorspace} bdef
/sc {setcolor} bdef
} ifelse
/nzopmsc {/DeviceCMYK cs sc} bdef
/defineRes {PDFVars /_res get dup 2 index known not {dup 2 index 200 dict put} if exch get
 3 1 roll dup 4 1 roll put} bdef
/findRes {PDFVars /_res get exch get exch get} bdef
/undefineRes {PDFVars /_res get exch 2 copy known {get exch 2 copy known
 {_lvl 2 ge {undef} {null put} ifelse} {pop pop} ifelse} {pop pop pop} ifelse} bdef
/_pdfUndefineResource {_lvl 2 ge {mark 3 1 roll {2 copy resourcestatus
 {pop pop undefineresource} {pop pop} ifelse} stopped pop cleartomark} {pop pop} ifelse} bdef
/PDFMark5 {/pdfmark where {pop pdfmark} {cleartomark} ifelse} bdef
/ReadByPDFMark5 {pop currentfile exch string readstring pop /PUT PDFMark5} bdef
/PWPASR {PDFVars begin pop /_pwclip exch def pop 360 exch sub 360 mod /_pwrot exch def
 /_pwfit exch def /_pwt exch def /_pwr exch def /_pwb exch def /_pwl exch def
 /_pwh exch def /_pww exch def translate
 /_pwbw _pwr _pwl sub def /_pwbh _pwt _pwb sub def
 _pwrot 90 eq _pwrot 270 eq or {_pwbw _pwbh /_pwbw exch def /_pwbh exch def} if
 _pww 0 gt _pwh 0 gt and _pwbw _pww 0.5 add gt _pwbh _pwh 0.5 add gt or and
 _pwbw _pwbh gt _pww _pwh gt ne and {/_pwrot _pwrot 270 add 360 mod def
  _pwbw _pwbh /_pwbw exch def /_pwbh exch def} if
 _pwfit 1 eq _pwbw 0 gt and _pwbh 0 gt and _pww 0 gt and _pwh 0 gt and {
  _pww _pwbw div _pwh _pwbh div 2 copy gt {exch} if pop
  dup _pwbw mul _pww exch sub 2 div 1 index _pwbh mul _pwh exch sub 2 div
  translate dup scale} if
 _pwrot 90 eq {[0 -1 1 0 _pwb neg _pwr]} {_pwrot 180 eq {[-1 0 0 -1 _pwr _pwt]}
 {_pwrot 270 eq {[0 1 -1 0 _pwt _pwl neg]} {[1 0 0 1 _pwl neg _pwb neg]} ifelse} ifelse}
 ifelse concat
 _pwclip {_pwl _pwb _pwr _pwl sub _pwt _pwb sub rectclip} if end} bdef
/domainClip {Domain 0 get 2 copy lt {exch} if pop
 Domain 1 get 2 copy gt {exch} if pop} bdef
/applyInterpFunc {0 1 DimOut 1 sub {1 index N exp C1 2 index get C0 3 index get sub mul
 C0 2 index get add currentdict /Range_lo known {Range_lo 2 index get 2 copy lt {exch} if pop
 Range_hi 2 index get 2 copy gt {exch} if pop} if exch pop exch} for pop} bdef
/encodeInput {0 1 1 NumParts 1 sub {Bounds exch get 2 index le {1 add} if} for
 exch 1 index Bounds exch get sub 1 index 1 add Bounds exch get 2 index Bounds exch get sub
 dup 0 eq {pop pop 0} {div} ifelse Encode 2 index 2 mul 1 add get Encode 3 index 2 mul get sub
 mul Encode 2 index 2 mul get add exch} bdef
/_rclip {currentdict /Range known {Range length 2 idiv array astore
 0 1 2 index length 1 sub {2 copy get Range 2 index 2 mul get 2 copy lt {exch} if pop
 Range 2 index 2 mul 1 add get 2 copy gt {exch} if pop 3 copy put pop pop} for aload pop} if} bdef
/_clip1 {Domain 0 get 2 copy lt {exch} if pop Domain 1 get 2 copy gt {exch} if pop} bdef
/_fn2 {begin _clip1 N exp /_p exch def currentdict /C0 known {C0} {[0]} ifelse /_c0 exch def
 currentdict /C1 known {C1} {[1]} ifelse /_c1 exch def
 0 1 _c0 length 1 sub {dup _c1 exch get exch _c0 exch get dup 3 1 roll sub _p mul add} for
 _rclip end} bdef
/_fn3 {begin _clip1 /_x exch def 0 Bounds {_x le {1 add} if} forall /_i exch def
 /_lo _i 0 eq {Domain 0 get} {Bounds _i 1 sub get} ifelse def
 /_hi _i Bounds length eq {Domain 1 get} {Bounds _i get} ifelse def
 Encode _i 2 mul get Encode _i 2 mul 1 add get
 _hi _lo sub 0 eq {pop} {1 index sub _x _lo sub mul _hi _lo sub div add} ifelse
 Functions _i get _evalfn _rclip end} bdef
/_smp {BitsPerSample mul 0 exch BitsPerSample {dup -3 bitshift DataSource exch get
 1 index 7 and 7 exch sub neg bitshift 1 and 3 -1 roll 2 mul add exch 1 add} repeat pop} bdef
/_fn0 {begin _clip1 currentdict /Encode known {Encode aload pop} {0 Size 0 get 1 sub} ifelse
 /_e1 exch def /_e0 exch def Domain 0 get sub Domain 1 get Domain 0 get sub
 dup 0 eq {pop pop 0} {div} ifelse _e1 _e0 sub mul _e0 add
 0 2 copy lt {exch} if pop Size 0 get 1 sub 2 copy gt {exch} if pop /_e exch def
 /_i _e cvi def _i Size 0 get 2 sub gt {/_i Size 0 get 2 sub def} if _i 0 lt {/_i 0 def} if
 /_f _e _i sub def /_n Range length 2 idiv def
 0 1 _n 1 sub {/_j exch def _i _n mul _j add _smp
  Size 0 get 1 gt {_i 1 add _n mul _j add _smp 1 index sub _f mul add} if
  currentdict /Decode known {Decode} {Range} ifelse dup _j 2 mul get exch _j 2 mul 1 add get
  1 index sub 3 -1 roll 2 BitsPerSample exp 1 sub div mul add} for _rclip end} bdef
/_evalfn {dup /FunctionType get dup 2 eq {pop _fn2} {3 eq {_fn3} {_fn0} ifelse} ifelse} bdef
/applyStitchFunc {Functions exch get _evalfn currentdict /Range_lo known {DimOut array astore
 0 1 DimOut 1 sub {2 copy get Range_lo 2 index get 2 copy lt {exch} if pop
 Range_hi 2 index get 2 copy gt {exch} if pop 3 copy put pop pop} for aload pop} if} bdef
/int {5 dict begin /y1 exch def /y0 exch def /x1 exch def /x0 exch def /t exch def
 x1 x0 eq {y0} {t x0 sub x1 x0 sub div y1 y0 sub mul y0 add} ifelse end} bdef
/pdf_readstring {exch 0 get dup 3 1 roll exch readstring pop exch
 dup currentfile ne {flushfile} {pop} ifelse} bdef
/pdf_flushfilters {dup length 1 sub get dup currentfile ne {flushfile} {pop} ifelse} bdef
/_imgsrc {dup /_Filters get exch 1 index dup length 1 sub get 1 index exch /DataSource exch put
 dup /_Filters undef} bdef
/pdf_image {_imgsrc image pdf_flushfilters} bdef
/pdf_imagemask {_imgsrc imagemask pdf_flushfilters} bdef
/pdf_maskedImage {dup /DataDict get _imgsrc pop exch image pdf_flushfilters} bdef
/maskedImage {image} bdef
/_htsize {dup /HalftoneType get dup 10 eq {pop dup /Xsquare get dup mul exch /Ysquare get dup mul add}
 {16 eq {dup /Width get 1 index /Height get mul exch dup /Width2 known
 {dup /Width2 get exch /Height2 get mul} {pop 0} ifelse add 2 mul}
 {dup /Width get exch /Height get mul} ifelse} ifelse} bdef
/pdf_sethalftone {dup _htsize string 1 index /_Filters get 0 get dup 3 1 roll exch readstring pop
 exch dup currentfile ne {flushfile} {pop} ifelse 1 index exch /Thresholds exch put
 dup /_Filters undef sethalftone} bdef
/_cat {[ 3 -1 roll /exec load 4 -1 roll /exec load ] cvx} bdef
/concatandsettransfer {currenttransfer _cat settransfer} bdef
/concatandsetcolortransfer {currentcolortransfer 4 array astore 5 1 roll 4 array astore
 0 1 3 {2 copy get 3 index 2 index get _cat 2 index 3 1 roll put} for exch pop aload pop
 setcolortransfer} bdef
/_defaulttransfer currenttransfer def
/_defaultblackgeneration /currentblackgeneration where {pop currentblackgeneration} {{}} ifelse def
/_defaultundercolorremoval /currentundercolorremoval where {pop currentundercolorremoval}
 {{pop 0}} ifelse def
/_defaulthalftone /currenthalftone where {pop currenthalftone} {null} ifelse def
/_rsamp {/_k exch def _rd begin 0 1 NumComp 1 sub {/_j exch def Samples _j get
 dup type /integertype ne {_k get} if Scaling _j get aload pop 3 1 roll mul add} for end} bdef
/_rcol {_lvl 2 ge {currentcolorspace _ncomp _rd /NumComp get eq} {false} ifelse {setcolor}
 {_rd /NumComp get dup 1 eq {pop setgray} {3 eq {setrgbcolor} {_cmyk} ifelse} ifelse} ifelse}
 bdef
/_rbox {_bx length 4 eq {_bx aload pop 2 index sub exch 3 index sub exch rectclip} if
 _bg length 0 gt {_bg aload pop _rcol clippath fill} if /_n _rd /NumSamples get def} bdef
/GenStrips {20 dict begin /_bg exch def /_e1 exch def /_e0 exch def /_bx exch def
 /_y1 exch def /_x1 exch def /_y0 exch def /_x0 exch def /_rd exch def gsave _rbox
 _x1 _x0 sub dup mul _y1 _y0 sub dup mul add sqrt /_len exch def _len 0 gt {
 _x0 _y0 translate _y1 _y0 sub _x1 _x0 sub atan rotate /_w _len _n div def
 _e0 {0 _rsamp _rcol -32767 -32767 32767 65534 rectfill} if
 _e1 {_n 1 sub _rsamp _rcol _len -32767 32767 65534 rectfill} if
 0 1 _n 1 sub {dup _rsamp _rcol dup _w mul -32767 3 -1 roll _n 1 sub lt {_w 2 mul} {_w} ifelse
 65534 rectfill} for} if grestore end} bdef
/_rc {dup _rx1 _rx0 sub mul _rx0 add exch dup _ry1 _ry0 sub mul _ry0 add exch
 _rr1 _rr0 sub mul _rr0 add dup 0 lt {pop 0} if 3 copy pop exch 2 index add exch moveto
 0 360 arc closepath} bdef
/RadialShade {20 dict begin /_bg exch def /_e1 exch def /_e0 exch def /_bx exch def
 /_rr1 exch def /_ry1 exch def /_rx1 exch def /_rr0 exch def /_ry0 exch def /_rx0 exch def
 /_rd exch def gsave _rbox
 _e0 {0 _rsamp _rcol newpath _rr0 _rr1 gt {clippath} if 0 _rc eofill} if
 _e1 {_n 1 sub _rsamp _rcol newpath _rr1 _rr0 gt {clippath} if 1 _rc eofill} if
 0 1 _n 1 sub {dup _rsamp _rcol newpath dup _n div _rc 1.5 add _n div dup 1 gt {pop 1} if _rc
 eofill} for grestore end} bdef
/sh {shfill} bdef
/rssds {dup /Shading known {/Shading get /DataSource get dup type /filetype eq {resetfile} {pop}
 ifelse} {pop} ifelse} bdef
)PS");

// Text: the re-encoding operators and the show forms, in PDFText, which each page begins.
// A composite font whose font and CIDFont the printer lacks falls back to Courier: under a
// CMap of two-byte codes as a Type 0 font that shows one glyph a code (a mark, or Courier's
// letter for the Latin codes of a Unicode CMap), so that the show's widths, one a code, agree.
// Under any other CMap a level-3 printer composes the CMap with a CIDFont of marks, which reads
// codes of one and two bytes as the CMap does; only without that a plain Courier copy remains.
// The show and path forms that place each byte at its own width take a composite font's string
// whole, at the font's own widths: its codes may be longer than a byte, and a byte cut from one
// is no code.
constexpr const char kPDFText[] = PS_RESOURCE("procset pdftext 6.0 1", R"PS(/PDFText 150 dict def
PDFText begin
/initialize {PDFText begin} bdef
/terminate {currentdict PDFText eq {end} if} bdef
/docinitialize {} bdef
/_enc 2 array def
/_diffs {exch 256 array copy exch 0 exch {dup type /integertype eq {exch pop}
 {dup type /nametype eq {1 index 256 lt {2 index 2 index 3 -1 roll put} {pop} ifelse 1 add}
 {pop} ifelse} ifelse} forall pop} bdef
/TE {PDFVars /_tei 3 -1 roll put ] StandardEncoding exch _diffs
 PDFText /_enc get PDFVars /_tei get 3 -1 roll put} bdef
/_fontcopy {dup length 1 add dict exch {1 index /FID ne {3 copy put pop pop} {pop pop} ifelse}
 forall} bdef
/_tz {PDFVars begin /_tzg exch def /_tzn exch def
 dup type /stringtype eq {cvn /_tzf exch def /_tzr exch def} {/_tzr exch def /_tzf exch def}
 ifelse ] /_tzd exch def
 /_tzb _tzf findfont def
 _tzg _lvl 2 ge and {_tzb gcheck} {false} ifelse /_tzg exch def
 _tzg {/_tzo currentglobal def true setglobal} if
 _tzb _fontcopy
 _tzb /Encoding known _tzb /FontType get 0 ne and {
  _tzn 0 eq {PDFText /_enc get 0 get _tzd _diffs} {
  _tzn 1 eq {PDFText /_enc get 1 get _tzd _diffs} {
  _tzn -2 eq {256 array 0 1 255 {_tzd 1 index get dup 0 ge 1 index 256 lt and
   {_tzb /Encoding get exch get} {pop /.notdef} ifelse 2 index 3 1 roll put} for} {
  _tzb /Encoding get _tzd _diffs} ifelse} ifelse} ifelse
  1 index /Encoding 3 -1 roll put} if
 _tzr exch definefont pop
 _tzg {_tzo setglobal} if end} bdef
/TZ {false _tz} bdef
/TZG {true _tz} bdef
/_tzwide {dup length string cvs dup (Identity-H) eq 1 index (Identity-V) eq or
 1 index (UCS2) search {pop pop pop true} {pop false} ifelse or
 exch (UTF16) search {pop pop pop true} {pop false} ifelse or} bdef
/_tzmarks {/Courier findfont _fontcopy dup /Encoding 256 array
 0 1 255 {1 index exch /periodcentered put} for put /Courier-PDFMarks exch definefont} bdef
/_tz2b {10 dict begin /FontType 0 def /FMapType 2 def /FontName _tzf def /WMode _tzw def
 /FontMatrix [1 0 0 1 0 0] def /Encoding 256 array def 0 1 255 {Encoding exch 1 put} for
 _tzc dup length string cvs (Uni) anchorsearch {pop pop Encoding 0 0 put} {pop} ifelse
 /FDepVector [/Courier findfont _tzmarks] def _tzr currentdict end definefont pop} bdef
/_tzmarkcid {_tzc /CMap findresource /CIDSystemInfo get dup type /arraytype eq {0 get} if
 12 dict begin /CIDSystemInfo exch def /CIDFontType 1 def /CIDFontName _tzr def
 /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
 /BuildGlyph {pop pop 1000 0 440 190 560 310 0 -1000 500 880 setcachedevice2
  500 250 60 0 360 arc fill} bind def
 _tzr currentdict end /CIDFont defineresource} bdef
/TZzero {PDFVars begin /_tzw exch def pop pop /_tzk exch def /_tzc exch def cvn /_tzf exch def
 /_tzr exch def count /_tzs exch def
 {_lvl 2 lt {stop} if _tzf /Font resourcestatus {pop pop _tzr _tzf findfont _fontcopy definefont pop}
  {_tzr _tzc [_tzk {cvn /CIDFont findresource} forall] composefont pop} ifelse} stopped
 {count _tzs sub {pop} repeat _lvl 2 ge _tzc _tzwide and {_tz2b}
  {{_lvl 3 lt {stop} if _tzr _tzc [_tzmarkcid] composefont pop} stopped
   {count _tzs sub {pop} repeat _tzr /Courier findfont _fontcopy definefont pop} if} ifelse} if
 end} bdef
/MakeBold {findfont dup /FontType get 0 eq {pop pop} {
 12 dict begin /BaseFont exch def /FontType 3 def /FontMatrix [1 0 0 1 0 0] def
 /FontBBox [-1 -1 2 2] def /Encoding BaseFont /Encoding get def
 /BuildChar {exch begin BaseFont setfont ( ) dup 0 4 -1 roll put dup stringwidth setcharwidth
  0 0 moveto dup gsave show grestore 0 0 moveto true charpath 0.03 setlinewidth stroke end}
 bind def
 currentdict end definefont pop} ifelse} bdef
/Tf {selectfont} bdef
/nND {{/.notdef} repeat} bdef
/d0 {setcharwidth} bdef
/T3Defs {/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} bind def
 /BuildGlyph {exch begin GlyphProcs exch 2 copy known not {pop /.notdef} if get exec end} bind
 def} bdef
/_each {6 dict begin /p exch def /k exch def /a exch def /s exch def /i 0 def
 currentfont /FontType get 0 eq {s p} {
 0 1 s length 1 sub {s exch 1 getinterval currentpoint 3 -1 roll p
  k 1 ne {exch a i get add exch /i i 1 add def} if
  k 0 ne {a i get add /i i 1 add def} if moveto} for} ifelse end} bdef
/pdfxs {_lvl 2 ge {xshow} {0 {show} _each} ifelse} bdef
/pdfys {_lvl 2 ge {yshow} {1 {show} _each} ifelse} bdef
/pdfxys {_lvl 2 ge {xyshow} {2 {show} _each} ifelse} bdef
/pdf_charpath {false charpath} bdef
/pdf_xcharpath {0 {false charpath} _each} bdef
/pdf_ycharpath {1 {false charpath} _each} bdef
/pdf_xycharpath {2 {false charpath} _each} bdef
/pdf_strokepath {pdf_charpath currentpoint stroke moveto} bdef
/pdf_xstrokepath {pdf_xcharpath currentpoint stroke moveto} bdef
/pdf_ystrokepath {pdf_ycharpath currentpoint stroke moveto} bdef
/pdf_xystrokepath {pdf_xycharpath currentpoint stroke moveto} bdef
end
)PS");

// Reading data inline at any level.
constexpr const char kPDFAsc[] = PS_RESOURCE(
    "procset pdfasc.prc 6.0 1", R"PS(/pdf_rdhex {currentfile exch readhexstring pop} bdef
/pdf_rdstr {currentfile exch readstring pop} bdef
)PS");

// The operators of the colour-separation conventions, for interpreters that lack them: a
// separating host brings its own, so each is defined only where none exists. Here every image
// is painted composite (plate 0): a custom colour as its CMYK equivalent scaled by the tint,
// the "All" colorant as black, and where colorimage is missing too, the gray equivalent.
// Separable image data holds tints inverted (0 is full ink); paintimage's four ink planes hold
// ink amounts and its fifth the gray of the pixel.
constexpr const char kSepOps[] =
    PS_RESOURCE("procset sep_ops 6.0 1",
                R"PS(/_sepdef {1 index where {pop pop pop} {bind def} ifelse} bdef
/findcmykcustomcolor {5 array astore} _sepdef
/setcustomcolor {exch aload pop pop 4 {4 index mul 4 1 roll} repeat 5 -1 roll pop _cmyk} _sepdef
/colorplate where {pop} {/colorplate 0 def} ifelse
/separationimage {image} _sepdef
/_seprd {PDFVars /_seprdp get exec} bdef
/paintimage {{{currentfile exch readstring pop}} {{currentfile exch readhexstring pop}} ifelse
 PDFVars /_seprdp 3 -1 roll put /colorimage where {pop {cyanstr _seprd} {magentastr _seprd}
 {yellowstr _seprd} {blackstr _seprd graystr _seprd pop} true 4 colorimage} {{cyanstr _seprd pop
 magentastr _seprd pop yellowstr _seprd pop blackstr _seprd pop graystr _seprd} image} ifelse}
 _sepdef
/_ccrow {PDFVars begin _ccrd /_ccS exch def 0 1 _ccS length 1 sub {/_ccI exch def
 255 _ccS _ccI get sub 0 1 3 {/_ccJ exch def dup _ccC _ccJ get mul round cvi
 _ccT _ccI 4 mul _ccJ add 3 -1 roll put} for pop} for _ccT 0 _ccS length 4 mul getinterval end}
 bdef
/_ccgray {PDFVars begin _ccrd dup length 1 sub 0 1 3 -1 roll {1 index exch 2 copy get 255 exch sub
 _ccG mul round cvi 255 exch sub put} for end} bdef
/customcolorimage {PDFVars begin /_ccC exch def /_ccrd exch def end
 /colorimage where {pop PDFVars /_ccT 5 index 4 mul string put {_ccrow} false 4 colorimage}
 {PDFVars /_ccG PDFVars /_ccC get aload pop pop 4 1 roll 0.11 mul exch 0.59 mul add exch 0.3 mul
 add add dup 1 gt {pop 1} if put {_ccgray} image} ifelse} _sepdef
)PS");

// Level 1 separable jobs: a Separation colour through the custom colour operators.
constexpr const char kPDFLev1Sep[] = PS_RESOURCE(
    "procset pdflev1sep 6.0 1",
    R"PS(/sc {PDFVars /_cs get dup 0 get /Separation eq {dup 2 get _ncomp 4 eq} {false} ifelse
 {dup 3 get 1 exch exec 5 -1 roll 1 get dup type /nametype eq {50 string cvs} if
  findcmykcustomcolor exch setcustomcolor} {_lvl 2 ge {pop setcolor} {_sc1} ifelse} ifelse} bdef
)PS");

constexpr const char kPDFLev2[] = PS_RESOURCE(
    "procset pdflev2 6.0 1",
    R"PS(/cs {dup type /nametype eq {1 array astore} if PDFVars /_cs 2 index put setcolorspace} bdef
/sc {setcolor} bdef
)PS");

constexpr const char kPDFLev3[] = PS_RESOURCE(
    "procset pdflev3 6.0 1",
    R"PS(/cs {dup type /nametype eq {1 array astore} if PDFVars /_cs 2 index put setcolorspace} bdef
/sc {setcolor} bdef
/nzopmsc {/DeviceCMYK setcolorspace setcolor} bdef
)PS");

// Spot functions by name, for halftones that name theirs.
constexpr const char kSpots[] = PS_RESOURCE("procset spots 6.0 1", R"PS(/spots 12 dict def
spots begin
/SimpleDot {dup mul exch dup mul add 1 exch sub} bdef
/InvertedSimpleDot {dup mul exch dup mul add 1 sub} bdef
/Round {abs exch abs 2 copy add 1 le {dup mul exch dup mul add 1 exch sub}
 {1 sub dup mul exch 1 sub dup mul add 1 sub} ifelse} bdef
/Line {exch pop abs neg} bdef
/LineX {pop} bdef
/LineY {exch pop} bdef
/Cross {abs exch abs 2 copy gt {exch} if pop neg} bdef
/Diamond {abs exch abs 2 copy add 0.75 le {dup mul exch dup mul add 1 exch sub}
 {2 copy add 1.23 le {0.85 mul add 1 exch sub} {1 sub dup mul exch 1 sub dup mul add 1 sub}
 ifelse} ifelse} bdef
/Ellipse {abs exch abs 2 copy 3 mul exch 4 mul add 3 sub dup 0 lt
 {pop dup mul exch 0.75 div dup mul add 4 div 1 exch sub}
 {dup 1 gt {pop 1 exch sub dup mul exch 1 exch sub 0.75 div dup mul add 4 div 1 sub}
 {0.5 exch sub exch pop exch pop} ifelse} ifelse} bdef
/Square {abs exch abs 2 copy lt {exch} if pop neg} bdef
end
)PS");

constexpr const char kPDFSep[] =
    PS_RESOURCE("procset pdfsep 6.0.0", R"PS(userdict /LARK6_SEP_DICT 20 dict put
LARK6_SEP_DICT begin
/LARK6_SEP_PROCS 10 dict def
/SetPlate {/PlateList exch def /CurrentPlate exch def} bind def
end
)PS");

#undef PS_RESOURCE

// A differences list from StandardEncoding to a predefined encoding: each run of changed codes
// opens with its first code.
std::string DifferencesFrom(ASInt32 encoding) {
  const char* const* standard = kPDPredefinedEncodings[kPDEncodingStandard].names;
  const char* const* target = kPDPredefinedEncodings[encoding].names;
  std::string text;
  ASInt32 previous = -2, onLine = 0;
  for (ASInt32 code = 0; code < 256; ++code) {
    const char* name = target[code];
    if (!name || (standard[code] && std::strcmp(standard[code], name) == 0)) continue;
    if (code != previous + 1) {
      if (!text.empty()) text += ' ';
      text += std::to_string(code);
    }
    previous = code;
    text += '/';
    text += name;
    if (++onLine == 8) {
      text += '\n';
      onLine = 0;
      previous = -2;
    }
  }
  return text + "\n";
}

}  // namespace

const std::string& PSProcsetBody(ASInt32 number) {
  static const std::map<ASInt32, std::string> kBodies = {
      {1, kL3Check},
      {2, kL2Check},
      {3, kPDFVars},
      {4, kPDFUtil},
      {6, kPDF},
      {7, kPDFText},
      {13, kPDFAsc},
      {14, kSepOps},
      {17, kPDFLev1Sep},
      {18, kPDFLev2},
      {19, kPDFLev3},
      {20, kSpots},
      {21, kPDFSep},
      {101, DifferencesFrom(kPDEncodingMacRoman)},
      {102, DifferencesFrom(kPDEncodingWinAnsi)},
  };
  static const std::string kNone;
  const auto found = kBodies.find(number);
  return found == kBodies.end() ? kNone : found->second;
}
