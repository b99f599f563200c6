
 **************************************************************************
 *                        TM-align (Version 20190822)                     *
 * An algorithm for protein structure alignment and comparison            *
 * Based on statistics:                                                   *
 *       0.0 < TM-score < 0.30, random structural similarity              *
 *       0.5 < TM-score < 1.00, in about the same fold                    *
 * Reference: Y Zhang and J Skolnick, Nucl Acids Res 33, 2302-9 (2005)    *
 * Please email your comments and suggestions to: zhng@umich.edu          *
 **************************************************************************

Name of Chain_1: 1guzA.pdb                                         
Name of Chain_2: 1ldmA.pdb                                         
Length of Chain_1:  305 residues
Length of Chain_2:  329 residues

Aligned length=  302, RMSD=   1.81, Seq_ID=n_identical/n_aligned= 0.348
TM-score= 0.93292 (if normalized by length of Chain_1)
TM-score= 0.86764 (if normalized by length of Chain_2)
(You should use TM-score normalized by length of the reference protein)

(":" denotes aligned residue pairs of d < 5.0 A, "." denotes other aligned residues)
--------------------MKITVIGAGNVGATTAFRLAEKQLARELVLLDVVEGIPQGKALDMYESGPVGLFDTKVTGSNDYADTANSDIVIITAGLPRKPGMTREDLLMKNAGIVKEVTDNIMKHSKNPIIIVVSNPLDIMTHVAWVRSGLPKERVIGMAGVLDAARFRSFIAMELGVSMQDINACVLGGHGDAMVPVVKYTTVAGIPIS-DL-LP--AETIDKLVERTRNGGAEIVEHLKQGSAFYAPASSVVEMVESIVLDRKRVLPCAVGLEGQYGID-KTFVGVPVKLGRNGVEQIYEINLDQADLDLLQKSAKIVDENCKML--
                    ::::::::::::::::::::::::::::::::::::::::::::::::::: :::::::::::::::::::::::::::::::.....::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::: :. ..  :::::::::::::::::::::: : :::::::::::::::::::::::::::::::::::::: :::::::::::::::::::::::::::::::::::::::::::::  
ATLKDKLIGHLATSQEPRSYNKITVVGVGAVGMACAISILMKDLADEVALVDVMEDKLKGEMMDLQHGSLF-LHTAKIVSGKDYSVSAGSKLVVITAGARQQEGESRLNLVQRNVNIFKFIIPNIVKHSPDCIILVVSNPVDVLTYVAWKLSGLPMHRIIGSGCNLDSARFRYLMGERLGVHSCSCHGWVIGEHGDSVPSVWSGMNVASIKLHPLDGTNKDKQDWKKLHKDVVDSAYEVIKLK-G-YTSWAIGLSVADLAETIMKNLCRVHPVSTMVKDFYGIKDNVFLSLPCVLNDHGISNIVKMKLKPNEEQQLQKSATTLWDIQKDLKF

