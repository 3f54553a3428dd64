/* brr: a state machine of 200 states, one case each, entered by a computed jump (switch).
   Each step moves to state (state * 21 + 3) mod 200, which visits all 200 states in turn, jumps
   to the state's case, which changes the checksum in its own way (kind state mod 4, constant
   state * 13 + 7), and then reduces the checksum modulo 1000003. */
#include <stdio.h>

/* Each pass of the loop advances the state first and only then runs that state's case. The
   sequence of states therefore depends only on the step number, and the checksum only on the order
   in which the cases run. The printed value is the checksum after the last reduction. */
int main(void) {
  /* 45000000 is 225000 times 200, so every case runs exactly 225000 times and the state ends back
     at 0. The modulus caps the checksum at 1000002 before each step, which keeps every case below
     the int limit: the largest result is 1000002 * 7 + 2594 = 7002608. */
  const int steps = 45000000, modulus = 1000003;
  /* The checksum starts at 0 and no case ever subtracts, so it stays non-negative throughout. That
     keeps the later % modulus in the range 0 to 1000002. */
  int state = 0, checksum = 0;
  /* A trace of the first five steps, starting from state 0 and checksum 0. State 3 gives 0 * 7 +
     46 = 46. State 66 gives 46 + 46 / 67 = 46. State 189 gives 46 * 3 + 1 = 139. State 172 gives
     139 + 2243 = 2382. State 15 gives 2382 * 7 + 202 = 16876. */
  for (int step = 0; step < steps; ++step) {
    /* The state is below 200 here, so this product is at most 199 * 21 + 3 = 4182 and cannot
       overflow. The reduction comes next, so a state is never left above 199. */
    state = state * 21 + 3;
    /* Multiplier 21 and increment 3 give a full period of 200. This happens because 3 shares no
       factor with 200, and 20 is divisible by 2, 5 and 4. Changing either number can shorten the
       cycle and leave some cases never run. */
    state = state % 200;
    /* The state is non-negative and below 200, so it always matches one of the 200 cases 0 to 199.
       There is no default, so nothing runs for any other value. */
    switch (state) {
    /* When state mod 4 is 0, the case adds the constant state * 13 + 7. For state 0 that is 7, and
       for state 172 it is 2243. */
    case 0: checksum = checksum + 7; break;
    /* When state mod 4 is 1, the case computes checksum * 3 + 1. These fifty cases ignore the
       state's constant, so all of them do exactly the same thing. */
    case 1:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    /* When state mod 4 is 2, the case adds checksum divided by (state + 1), truncated. While the
       checksum is below the divisor this adds nothing: at state 66 the checksum is 46, and 46 / 67
       = 0. */
    case 2: checksum = checksum + checksum / 3; break;
    /* When state mod 4 is 3, the case multiplies by 7 and then adds state * 13 + 7. For state 3
       that constant is 46. This is the case that grows the checksum fastest. */
    case 3:
      checksum = checksum * 7;
      checksum = checksum + 46;
      break;
    /* The constants for this kind rise by 52 from one such case to the next: 7, 59, 111 and so on.
       This matches a state step of 4 multiplied by 13. */
    case 4: checksum = checksum + 59; break;
    case 5:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 6: checksum = checksum + checksum / 7; break;
    /* The added constant also rises by 52 from one multiply-by-7 case to the next. For state 7 it
       is 7 * 13 + 7 = 98. */
    case 7:
      checksum = checksum * 7;
      checksum = checksum + 98;
      break;
    case 8: checksum = checksum + 111; break;
    case 9:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    /* Here the divisor is 11. In this kind the divisor is always one more than the case label,
       never the label itself. */
    case 10: checksum = checksum + checksum / 11; break;
    case 11:
      checksum = checksum * 7;
      checksum = checksum + 150;
      break;
    case 12: checksum = checksum + 163; break;
    case 13:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 14: checksum = checksum + checksum / 15; break;
    case 15:
      checksum = checksum * 7;
      checksum = checksum + 202;
      break;
    case 16: checksum = checksum + 215; break;
    case 17:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 18: checksum = checksum + checksum / 19; break;
    case 19:
      checksum = checksum * 7;
      checksum = checksum + 254;
      break;
    case 20: checksum = checksum + 267; break;
    case 21:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 22: checksum = checksum + checksum / 23; break;
    case 23:
      checksum = checksum * 7;
      checksum = checksum + 306;
      break;
    case 24: checksum = checksum + 319; break;
    case 25:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 26: checksum = checksum + checksum / 27; break;
    case 27:
      checksum = checksum * 7;
      checksum = checksum + 358;
      break;
    case 28: checksum = checksum + 371; break;
    case 29:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 30: checksum = checksum + checksum / 31; break;
    case 31:
      checksum = checksum * 7;
      checksum = checksum + 410;
      break;
    case 32: checksum = checksum + 423; break;
    case 33:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    /* The divisors grow with the state, so the increase from this kind shrinks toward the high
       states. At 198 it is below half a percent of the checksum. */
    case 34: checksum = checksum + checksum / 35; break;
    case 35:
      checksum = checksum * 7;
      checksum = checksum + 462;
      break;
    case 36: checksum = checksum + 475; break;
    case 37:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 38: checksum = checksum + checksum / 39; break;
    case 39:
      checksum = checksum * 7;
      checksum = checksum + 514;
      break;
    case 40: checksum = checksum + 527; break;
    case 41:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 42: checksum = checksum + checksum / 43; break;
    case 43:
      checksum = checksum * 7;
      checksum = checksum + 566;
      break;
    case 44: checksum = checksum + 579; break;
    case 45:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 46: checksum = checksum + checksum / 47; break;
    case 47:
      checksum = checksum * 7;
      checksum = checksum + 618;
      break;
    case 48: checksum = checksum + 631; break;
    case 49:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 50: checksum = checksum + checksum / 51; break;
    case 51:
      checksum = checksum * 7;
      checksum = checksum + 670;
      break;
    case 52: checksum = checksum + 683; break;
    case 53:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 54: checksum = checksum + checksum / 55; break;
    case 55:
      checksum = checksum * 7;
      checksum = checksum + 722;
      break;
    case 56: checksum = checksum + 735; break;
    case 57:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 58: checksum = checksum + checksum / 59; break;
    case 59:
      checksum = checksum * 7;
      checksum = checksum + 774;
      break;
    case 60: checksum = checksum + 787; break;
    case 61:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 62: checksum = checksum + checksum / 63; break;
    case 63:
      checksum = checksum * 7;
      checksum = checksum + 826;
      break;
    /* Even the largest constants in this kind are tiny next to the modulus. Their effect comes
       mostly from where in the cycle they are applied. */
    case 64: checksum = checksum + 839; break;
    case 65:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 66: checksum = checksum + checksum / 67; break;
    case 67:
      checksum = checksum * 7;
      checksum = checksum + 878;
      break;
    case 68: checksum = checksum + 891; break;
    case 69:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 70: checksum = checksum + checksum / 71; break;
    case 71:
      checksum = checksum * 7;
      checksum = checksum + 930;
      break;
    case 72: checksum = checksum + 943; break;
    case 73:
      checksum = checksum * 3;
      checksum = checksum + 1;
      /* This is the largest constant in the file: 199 * 13 + 7 = 2594. It bounds the worst sum
         checked under the modulus. */
      break;
    case 74: checksum = checksum + checksum / 75; break;
    case 75:
      checksum = checksum * 7;
      checksum = checksum + 982;
      break;
    case 76: checksum = checksum + 995; break;
    case 77:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 78: checksum = checksum + checksum / 79; break;
    case 79:
      checksum = checksum * 7;
      checksum = checksum + 1034;
      break;
    case 80: checksum = checksum + 1047; break;
    case 81:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 82: checksum = checksum + checksum / 83; break;
    case 83:
      checksum = checksum * 7;
      checksum = checksum + 1086;
      break;
    case 84: checksum = checksum + 1099; break;
    case 85:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 86: checksum = checksum + checksum / 87; break;
    case 87:
      checksum = checksum * 7;
      checksum = checksum + 1138;
      break;
    case 88: checksum = checksum + 1151; break;
    case 89:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 90: checksum = checksum + checksum / 91; break;
    case 91:
      checksum = checksum * 7;
      checksum = checksum + 1190;
      break;
    case 92: checksum = checksum + 1203; break;
    case 93:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 94: checksum = checksum + checksum / 95; break;
    case 95:
      checksum = checksum * 7;
      checksum = checksum + 1242;
      break;
    case 96: checksum = checksum + 1255; break;
    case 97:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 98: checksum = checksum + checksum / 99; break;
    case 99:
      checksum = checksum * 7;
      checksum = checksum + 1294;
      break;
    case 100: checksum = checksum + 1307; break;
    case 101:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 102: checksum = checksum + checksum / 103; break;
    case 103:
      checksum = checksum * 7;
      checksum = checksum + 1346;
      break;
    case 104: checksum = checksum + 1359; break;
    case 105:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 106: checksum = checksum + checksum / 107; break;
    case 107:
      checksum = checksum * 7;
      checksum = checksum + 1398;
      break;
    case 108: checksum = checksum + 1411; break;
    case 109:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 110: checksum = checksum + checksum / 111; break;
    case 111:
      checksum = checksum * 7;
      checksum = checksum + 1450;
      break;
    case 112: checksum = checksum + 1463; break;
    case 113:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 114: checksum = checksum + checksum / 115; break;
    case 115:
      checksum = checksum * 7;
      checksum = checksum + 1502;
      break;
    case 116: checksum = checksum + 1515; break;
    case 117:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 118: checksum = checksum + checksum / 119; break;
    case 119:
      checksum = checksum * 7;
      checksum = checksum + 1554;
      break;
    case 120: checksum = checksum + 1567; break;
    case 121:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 122: checksum = checksum + checksum / 123; break;
    case 123:
      checksum = checksum * 7;
      checksum = checksum + 1606;
      break;
    case 124: checksum = checksum + 1619; break;
    case 125:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 126: checksum = checksum + checksum / 127; break;
    case 127:
      checksum = checksum * 7;
      checksum = checksum + 1658;
      break;
    case 128: checksum = checksum + 1671; break;
    case 129:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 130: checksum = checksum + checksum / 131; break;
    case 131:
      checksum = checksum * 7;
      checksum = checksum + 1710;
      break;
    case 132: checksum = checksum + 1723; break;
    case 133:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 134: checksum = checksum + checksum / 135; break;
    case 135:
      checksum = checksum * 7;
      checksum = checksum + 1762;
      break;
    case 136: checksum = checksum + 1775; break;
    case 137:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 138: checksum = checksum + checksum / 139; break;
    case 139:
      checksum = checksum * 7;
      checksum = checksum + 1814;
      break;
    case 140: checksum = checksum + 1827; break;
    case 141:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 142: checksum = checksum + checksum / 143; break;
    case 143:
      checksum = checksum * 7;
      checksum = checksum + 1866;
      break;
    case 144: checksum = checksum + 1879; break;
    case 145:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 146: checksum = checksum + checksum / 147; break;
    case 147:
      checksum = checksum * 7;
      checksum = checksum + 1918;
      break;
    case 148: checksum = checksum + 1931; break;
    case 149:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 150: checksum = checksum + checksum / 151; break;
    case 151:
      checksum = checksum * 7;
      checksum = checksum + 1970;
      break;
    case 152: checksum = checksum + 1983; break;
    case 153:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 154: checksum = checksum + checksum / 155; break;
    case 155:
      checksum = checksum * 7;
      checksum = checksum + 2022;
      break;
    case 156: checksum = checksum + 2035; break;
    case 157:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 158: checksum = checksum + checksum / 159; break;
    case 159:
      checksum = checksum * 7;
      checksum = checksum + 2074;
      break;
    case 160: checksum = checksum + 2087; break;
    case 161:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 162: checksum = checksum + checksum / 163; break;
    case 163:
      checksum = checksum * 7;
      checksum = checksum + 2126;
      break;
    case 164: checksum = checksum + 2139; break;
    case 165:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 166: checksum = checksum + checksum / 167; break;
    case 167:
      checksum = checksum * 7;
      checksum = checksum + 2178;
      break;
    case 168: checksum = checksum + 2191; break;
    case 169:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 170: checksum = checksum + checksum / 171; break;
    case 171:
      checksum = checksum * 7;
      checksum = checksum + 2230;
      break;
    case 172: checksum = checksum + 2243; break;
    case 173:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 174: checksum = checksum + checksum / 175; break;
    case 175:
      checksum = checksum * 7;
      checksum = checksum + 2282;
      break;
    case 176: checksum = checksum + 2295; break;
    case 177:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 178: checksum = checksum + checksum / 179; break;
    case 179:
      checksum = checksum * 7;
      checksum = checksum + 2334;
      break;
    case 180: checksum = checksum + 2347; break;
    case 181:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 182: checksum = checksum + checksum / 183; break;
    case 183:
      checksum = checksum * 7;
      checksum = checksum + 2386;
      break;
    case 184: checksum = checksum + 2399; break;
    case 185:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 186: checksum = checksum + checksum / 187; break;
    case 187:
      checksum = checksum * 7;
      checksum = checksum + 2438;
      break;
    case 188: checksum = checksum + 2451; break;
    case 189:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 190: checksum = checksum + checksum / 191; break;
    case 191:
      checksum = checksum * 7;
      checksum = checksum + 2490;
      break;
    case 192: checksum = checksum + 2503; break;
    case 193:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    case 194: checksum = checksum + checksum / 195; break;
    case 195:
      checksum = checksum * 7;
      checksum = checksum + 2542;
      break;
    case 196: checksum = checksum + 2555; break;
    case 197:
      checksum = checksum * 3;
      checksum = checksum + 1;
      break;
    /* The label 198 uses divisor 199. With a checksum near the cap of 1000002 this adds at most
       5025. */
    case 198: checksum = checksum + checksum / 199; break;
    case 199:
      checksum = checksum * 7;
      checksum = checksum + 2594;
      break;
    }
    /* The reduction runs after every case, whichever one was taken. Moving it inside only some
       cases would let the multiplications run on unreduced values and soon overflow int. Since the
       checksum is non-negative, the result is always between 0 and 1000002. */
    checksum = checksum % modulus;
  }
  /* The space flag in "% d" prints a blank before the non-negative checksum. The line ends with CR
     LF, not a bare LF. */
  printf("% d\r\n", checksum);
  return 0;
}
