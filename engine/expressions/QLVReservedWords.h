// The reserved words of the SQL dialect: the one table the tokenizer, the
// expression parser and the statement parsers share.
//
// Ordinals 0 to 378 are the words in the dialect's fixed order; rwNone (379)
// is "no reserved word". Each word has its upper-case text and its name hash
// (WideNameCRC of the text). The tokenizer never recognises ordinal 0: the
// word ABSOLUTE always stays a name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qlv {

// clang-format off
enum TReservedWord : uint16_t {
  /*   0 */ rwABSOLUTE, rwACTION, rwADD, rwALL, rwALLOCATE,
  /*   5 */ rwALTER, rwAND, rwANY, rwARE, rwAS,
  /*  10 */ rwASC, rwASSERTION, rwAT, rwAUTHORIZATION, rwAVG,
  /*  15 */ rwBEGIN, rwBETWEEN, rwBIT, rwBIT_LENGTH, rwBOTH,
  /*  20 */ rwBY, rwCASCADE, rwCASCADED, rwCASE, rwCAST,
  /*  25 */ rwCATALOG, rwCHAR, rwCHARACTER, rwCHAR_LENGTH, rwCHARACTER_LENGTH,
  /*  30 */ rwCHECK, rwCLOSE, rwCOALESCE, rwCOLLATE, rwCOLLATION,
  /*  35 */ rwCOLUMN, rwCOMMIT, rwCONNECT, rwCONNECTION, rwCONSTRAINT,
  /*  40 */ rwCONSTRAINTS, rwCONTINUE, rwCONVERT, rwCORRESPONDING, rwCOUNT,
  /*  45 */ rwCREATE, rwCROSS, rwCURRENT, rwCURRENT_DATE, rwCURRENT_TIME,
  /*  50 */ rwCURRENT_TIMESTAMP, rwCURRENT_USER, rwCURSOR, rwDATE, rwDAY,
  /*  55 */ rwDEALLOCATE, rwDEC, rwDECIMAL, rwDECLARE, rwDEFAULT,
  /*  60 */ rwDEFERRABLE, rwDEFERRED, rwDELETE, rwDESC, rwDESCRIBE,
  /*  65 */ rwDESCRIPTOR, rwDIAGNOSTICS, rwDISCONNECT, rwDISTINCT, rwDOMAIN,
  /*  70 */ rwDOUBLE, rwDROP, rwELSE, rwEND, rwEND_EXEC,
  /*  75 */ rwESCAPE, rwEXCEPT, rwEXCEPTION, rwEXEC, rwEXECUTE,
  /*  80 */ rwEXISTS, rwEXTERNAL, rwEXTRACT, rwFALSE, rwFETCH,
  /*  85 */ rwFIRST, rwFLOAT, rwFOR, rwFOREIGN, rwFOUND,
  /*  90 */ rwFROM, rwFULL, rwGET, rwGLOBAL, rwGO,
  /*  95 */ rwGOTO, rwGRANT, rwGROUP, rwHEX, rwHAVING,
  /* 100 */ rwHOUR, rwIDENTITY, rwIF, rwIMMEDIATE, rwIN,
  /* 105 */ rwINDICATOR, rwINITIALLY, rwINNER, rwINPUT, rwINSENSITIVE,
  /* 110 */ rwINSERT, rwINT, rwINTEGER, rwINTERSECT, rwINTERVAL,
  /* 115 */ rwINTO, rwIS, rwISNULL, rwISOLATION, rwJOIN,
  /* 120 */ rwKEY, rwLANGUAGE, rwLAST, rwLEADING, rwLEFT,
  /* 125 */ rwLEVEL, rwLIKE, rwLOCAL, rwLOWER, rwMATCH,
  /* 130 */ rwMAX, rwMEMORY, rwMIME64, rwMIN, rwMINUS,
  /* 135 */ rwMINUTE, rwMODULE, rwMONTH, rwNAMES, rwNATIONAL,
  /* 140 */ rwNATURAL, rwNCHAR, rwNEXT, rwNO, rwNOFLUSH,
  /* 145 */ rwNOT, rwNULL, rwNULLIF, rwNUMERIC, rwOCTET_LENGTH,
  /* 150 */ rwOF, rwON, rwONLY, rwOPEN, rwOPTION,
  /* 155 */ rwOR, rwORDER, rwOUTER, rwOUTPUT, rwOVERLAPS,
  /* 160 */ rwPAD, rwPARTIAL, rwPOSITION, rwPRECISION, rwPREPARE,
  /* 165 */ rwPRESERVE, rwPRIMARY, rwPRIOR, rwPRIVILEGES, rwPROCEDURE,
  /* 170 */ rwPUBLIC, rwREAD, rwREAL, rwREFERENCES, rwRELATIVE,
  /* 175 */ rwRESTRICT, rwREVOKE, rwRIGHT, rwROLLBACK, rwROWS,
  /* 180 */ rwSCHEMA, rwSCROLL, rwSECOND, rwSECTION, rwSELECT,
  /* 185 */ rwSESSION, rwSESSION_USER, rwSET, rwSIZE, rwSMALLINT,
  /* 190 */ rwSOME, rwSPACE, rwSQL, rwSQLCODE, rwSQLERROR,
  /* 195 */ rwSQLSTATE, rwSTART, rwSUBSTRING, rwSUM, rwSYSTEM_USER,
  /* 200 */ rwTABLE, rwTEMPORARY, rwTHEN, rwTIME, rwTIMESTAMP,
  /* 205 */ rwTIMEZONE_HOUR, rwTIMEZONE_MINUTE, rwTO, rwTOP, rwTRAILING,
  /* 210 */ rwTRANSACTION, rwTRANSLATE, rwTRANSLATION, rwTRIM, rwTRUE,
  /* 215 */ rwUNION, rwUNIQUE, rwUNKNOWN, rwUPDATE, rwUPPER,
  /* 220 */ rwUSAGE, rwUSER, rwUSING, rwVALUE, rwVALUES,
  /* 225 */ rwVARCHAR, rwVARYING, rwVIEW, rwWHEN, rwWHENEVER,
  /* 230 */ rwWHERE, rwWITH, rwWORK, rwWRITE, rwYEAR,
  /* 235 */ rwZONE, rwPASSWORD, rwBLOBBLOCKSIZE, rwBLOBCOMPRESSIONMODE, rwBLOBCOMPRESSIONALGORITHM,
  /* 240 */ rwLAST_AUTOINC, rwMODIFY, rwNEW, rwINDEX, rwNOCASE,
  /* 245 */ rwLTRIM, rwRTRIM, rwPOS, rwLENGTH, rwSYSDATE,
  /* 250 */ rwNOW, rwTOBLOB, rwTODATE, rwTOSTRING, rwAUTOINDEXES,
  /* 255 */ rwNOAUTOINDEXES, rwINCREMENT, rwLASTVALUE, rwMAXVALUE, rwMINVALUE,
  /* 260 */ rwCYCLED, rwNOMAXVALUE, rwNOMINVALUE, rwNOCYCLED, rwINITIALVALUE,
  /* 265 */ rwRENAME, rwQUARTER, rwWEEKDAY, rwDAYOFWEEK, rwDAYNAME,
  /* 270 */ rwMONTHNAME, rwMSECOND, rwABS, rwCEILING, rwCEIL,
  /* 275 */ rwFLOOR, rwMOD, rwPOWER, rwPOW, rwRANDOM,
  /* 280 */ rwRAND, rwROUND, rwSIGN, rwTRUNCATE, rwTRUNC,
  /* 285 */ rwSHL, rwSHR, rwXOR, rwDATABASE, rwFILE,
  /* 290 */ rwPAGESIZE, rwMAXSESSIONSCOUNT, rwCUMSUM, rwCUMPROD, rwGROUP_CONCAT,
  /* 295 */ rwCOMMENT, rwTABLES, rwFUNCTION, rwVAR, rwRESULT,
  /* 300 */ rwFIXEDCHAR, rwVARCHAR2, rwSTRING, rwWIDECHAR, rwFIXEDWIDECHAR,
  /* 305 */ rwWIDESTRING, rwWIDEVARCHAR, rwSIGNEDINT16, rwSIGNEDINT32, rwSIGNEDINT64,
  /* 310 */ rwLARGEINT, rwINT64, rwUNSIGNEDINT16, rwWORD, rwSIGNEDINT8,
  /* 315 */ rwSHORTINT, rwUNSIGNEDINT8, rwBYTE, rwUNSIGNEDINT32, rwCARDINAL,
  /* 320 */ rwAUTOINC, rwAUTOINCSHORTINT, rwAUTOINCSMALLINT, rwAUTOINCINTEGER, rwAUTOINCLARGEINT,
  /* 325 */ rwAUTOINCBYTE, rwAUTOINCWORD, rwAUTOINCCARDINAL, rwSINGLE, rwEXTENDED,
  /* 330 */ rwLOGICAL, rwBOOLEAN, rwBOOL, rwCURRENCY, rwMONEY,
  /* 335 */ rwDATETIME, rwBYTES, rwVARBYTES, rwGRAPHIC, rwMEMO,
  /* 340 */ rwCLOB, rwFORMATTEDMEMO, rwWIDEMEMO, rwWIDECLOB, rwDATEADD,
  /* 345 */ rwDATEDIFF, rwWEEK, rwMILLISECOND, rwFLUSH, rwEMPTY,
  /* 350 */ rwIFNULL, rwDAYOFYEAR, rwISOWEEK, rwSTDDEV, rwSTDEV,
  /* 355 */ rwCONCAT, rwASCII, rwCHR, rwREPEAT, rwREPLACE,
  /* 360 */ rwEXP, rwLOG, rwLN, rwLOG10, rwCOS,
  /* 365 */ rwSIN, rwACOS, rwASIN, rwATAN, rwATAN2,
  /* 370 */ rwCOT, rwTAN, rwSQR, rwSQRT, rwSQUARE,
  /* 375 */ rwDEGREES, rwRADIANS, rwPI, rwDIV,
  rwNone,
};
// clang-format on

inline constexpr int32_t kReservedWordCount = 379;
static_assert(rwNone == kReservedWordCount);

// The word's text as listed (END-EXEC with its hyphen). rwNone and values
// beyond it name no word and raise EQLVRangeError.
std::u16string_view GetReservedWordText(TReservedWord word);

// The name hashes of the 379 words, entry i being WideNameCRC(text i,
// without upper-casing: the texts are upper case). Built once, on first use.
std::span<const uint32_t, kReservedWordCount> ReservedWordHashes();

// The first word in ordinal order whose hash is `nameHash` (a WideNameCRC
// of an upper-cased text), rwNone when none: the linear scan's answer from a
// table built once.
TReservedWord FindReservedWordByHash(uint32_t nameHash);

}  // namespace qlv
