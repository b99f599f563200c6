
 **************************************************************************
 *                        TM-align (Version 20190822)                     *
 * An algorithm for protein structure alignment and comparison            *
 * Based on statistics:                                                   *
 *       0.0 < TM-score < 0.30, random structural similarity              *
 *       0.5 < TM-score < 1.00, in about the same fold                    *
 * Reference: Y Zhang and J Skolnick, Nucl Acids Res 33, 2302-9 (2005)    *
 * Please email your comments and suggestions to: zhng@umich.edu          *
 **************************************************************************

Name of Chain_1: 1c5wB.pdb                                         
Name of Chain_2: 1op0A.pdb                                         
Length of Chain_1:  248 residues
Length of Chain_2:  234 residues

Aligned length=  223, RMSD=   1.92, Seq_ID=n_identical/n_aligned= 0.305
TM-score= 0.82990 (if normalized by length of Chain_1)
TM-score= 0.87650 (if normalized by length of Chain_2)
(You should use TM-score normalized by length of the reference protein)

(":" denotes aligned residue pairs of d < 5.0 A, "." denotes other aligned residues)
IIGGEFTTIENQPWFAAIYRRHRGGSVTYVCGGSLMSPCWVISATHCFIDYPKKEDYIVYLGRSRLNSNTQGEMKFEVENLILHK-DYSADTLAHHNDIALLKIRSKEGRCAQPSRTIQTICLPSMYNDPQFGTSCEITGFGKEASTDYLYPEQLKMTVVKLISHRECQQPHYYGSEVT-TKMLCAADPQWKTDSCQGDSGGPLVCSLQGRMTLTGIVSWGRG-CALKDKPGVYTRVSHFLPWIRSHTKEE--------
::::::::::::::::::::     :::::::::::::::::::::::  : :  :::::::::::.:::::::::::::::::: :::::  .:::::::::::    ::::::::::::::::  :::::::::::::::::::::::::::::::::::::::::::  :::.::: .::::::::::::::::::::::::::    :::::::::::: :::::::::::::::::::::::::.         
VIGGNECDINEHRFLVAFFN-----TTGFFCGGTLINPEWVVTAAHCD--S-T--DFQMQLGVHSKKVLNEDEQTRNPKEKFICPNKNNNE--VLDKDIMLIKLD----KPISNSKHIAPLSLPS--SPPSVGSVCRIMGWGSITPVKETFPDVPYCANINLLDHAVCQA--GYPELLAEYRTLCAGIVQGGKDTCGGDSGGPLICN----GQFQGIVSYGAHPCGQGPKPGIYTNVFDYTDWIQRNIAG-NTDATCPP

