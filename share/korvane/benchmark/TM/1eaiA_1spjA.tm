
 **************************************************************************
 *                        TM-align (Version 20190822)                     *
 * An algorithm for protein structure alignment and comparison            *
 * Based on statistics:                                                   *
 *       0.0 < TM-score < 0.30, random structural similarity              *
 *       0.5 < TM-score < 1.00, in about the same fold                    *
 * Reference: Y Zhang and J Skolnick, Nucl Acids Res 33, 2302-9 (2005)    *
 * Please email your comments and suggestions to: zhng@umich.edu          *
 **************************************************************************

Name of Chain_1: 1eaiA.pdb                                         
Name of Chain_2: 1spjA.pdb                                         
Length of Chain_1:  240 residues
Length of Chain_2:  236 residues

Aligned length=  225, RMSD=   1.56, Seq_ID=n_identical/n_aligned= 0.347
TM-score= 0.88555 (if normalized by length of Chain_1)
TM-score= 0.89990 (if normalized by length of Chain_2)
(You should use TM-score normalized by length of the reference protein)

(":" denotes aligned residue pairs of d < 5.0 A, "." denotes other aligned residues)
VVGGTEAQRNSWPSQISLQYRSGSSWAHTCGGTLIRQNWVMTAAHCVDRELTFRVVVGEHNLNQNDGTEQYVGVQKIVVHPYWNTDD-------VAAGYDIALLRLAQSVTL-NSYVQLGVLPRAGTILANNSPCYITGWGLTR-TNGQLAQTLQQAYLPTVDYAICSSSSYWGSTVKNSMVCAGG-DGVRSGCQGDSGGPLHCLVNGQYAVHGVTSFVSRLGCNVTRKPTVFTRVSAYISWINNVIASN-
:::::::::::::::::::::    :::::::::::::::::::::: : :::::::::::::::::::::::::::::::::::::       .::::::::::::::::: :::::::::::  :::::::::::::::::: ::::::::::::::::::::::: : ::..::::::::::: ::::::::::::::::::    ::::::::::: ::::::::::::::::::::::::::::: 
IVGGWECEQHSQPWQAALYHF----STFQCGGILVHRQWVLTAAHCI-S-DNYQLWLGRHNLFDDENTAQFVHVSESFPHPGFNMSLLENRQADEDYSHDLMLLRLTEPADTITDAVKVVELPT--EEPEVGSTCLASGWGSIEPENFSFPDDLQCVDLKILPNDECK-K-AHVQKVTDFMLCVGHLEGGKDTCVGDSGGPLMCD----GVLQGVTSWGY-VPCGTPNKPSVAVRVLSYVKWIEDTIAENS

